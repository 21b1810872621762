#pragma once
// The hooks', the island's and the cards' question types carry the same fields; one copy
// between any two of them.

namespace veviva {

template <class Out, class In>
Out sameQuestion(const In& question) {
    Out out;
    out.id = question.id;
    out.text = question.text;
    out.header = question.header;
    out.multiSelect = question.multiSelect;
    out.allowsOther = question.allowsOther;
    out.isSecret = question.isSecret;
    for (const auto& option : question.options) out.options.push_back({option.label, option.description});
    return out;
}

}  // namespace veviva
