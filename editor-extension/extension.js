// Entry point inside the editor; the work is in core.js, which tests drive with a fake editor API.
const core = require('./core');

exports.activate = (context) => core.activate(context, require('vscode'));
exports.deactivate = () => core.deactivate();
