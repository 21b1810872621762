/*
 * Builds the hooks switch and a section for each known agent once, then keeps them in step with
 * the monitor. User actions go to the monitor, and refresh() reads its state back, passes it
 * through AgentsPaneRules and writes the resulting texts, tones and rows into the existing
 * widgets. Refreshes come from the monitor's change notice, a minute timer and the end of
 * construction. Sections and rows are hidden rather than deleted, so the accessors report a hidden
 * one as absent.
 */
#include "ZizediZezi/Settings/AgentsPane.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veviva {

namespace Palette = kit::Palette;
namespace R = AgentsPaneRules;
using W = kit::Typography::Weight;

namespace {

// The length is passed along, so the view needs no terminating zero.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Serves both as the section's name and as the prefix of its children's object names, such as
// ".state" and ".hooksRow".
QString agentName(CodingProvider provider) { return QStringLiteral("agents.") + qt(rawValue(provider)); }

QColor toneColor(R::StateWord::Tone tone) {
    switch (tone) {
    case R::StateWord::Tone::orange: return Palette::orange;
    case R::StateWord::Tone::green: return Palette::green;
    case R::StateWord::Tone::secondary: return Palette::ink2;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new tone is left out.
    return Palette::ink2;
}

}  // namespace

// The widgets must all exist before the closing refresh(), which writes to each of them. Services
// must carry a monitor, as it is dereferenced without a check.
AgentsPane::AgentsPane(Services services, QWidget* parent)
    : Pane(QStringLiteral("agentsPane"), parent), services_(std::move(services)), update_(this, [this] { refresh(); }) {
    CodexMonitorModel& monitor = *services_.monitor;

    auto first = addSection("agents.hooksSection", {});
    auto* column = static_cast<QVBoxLayout*>(first.card->layout());
    hooks_ = new settingsform::Switch(first.card);
    hooks_->setObjectName("agents.hooks");
    hooks_->setAccessibleName("实时接入（hooks）");
    auto* hooksLabel = rowLabel("实时接入（hooks）", first.card);
    column->addLayout(settingsform::row(hooksLabel, hooks_));
    disclosure_ = new QToolButton(first.card);
    disclosure_->setObjectName("agents.filesDisclosure");
    disclosure_->setText("会改动哪些文件？");
    disclosure_->setAccessibleName(disclosure_->text());
    disclosure_->setCheckable(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    column->addWidget(disclosure_, 0, Qt::AlignLeft);
    files_ = settingsform::footnote(filesDetail, first.card);
    files_->setObjectName("agents.filesDetail");
    // Plain text shows the paths and the marker literally instead of letting Qt guess at rich
    // text.
    files_->setTextFormat(Qt::PlainText);
    files_->setContentsMargins(0, 4, 0, 0);
    files_->hide();
    column->addWidget(files_);
    footer_ = settingsform::footnote({}, first.box);
    footer_->setObjectName("agents.footer");
    footer_->setContentsMargins(4, 0, 4, 0);
    first.box->layout()->addWidget(footer_);
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
        disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        files_->setVisible(open);
    });
    // Reacts to a change of the switch by the user; refresh() blocks this signal when it copies
    // the monitor's value in.
    connect(hooks_, &QCheckBox::toggled, this, [this](bool on) { services_.monitor->hooksEnabled.set(on); });

    // Each known agent gets its widgets here, available or not; refresh() decides which to show.
    // An agent that appears later therefore needs no new widgets.
    for (CodingProvider provider : CodingProviders::allCases) {
        const QString name = agentName(provider);
        auto section = addSection(name, {});
        // References into a std::map stay valid while later agents are inserted.
        Agent& a = agents_[provider];
        a.box = section.box;
        auto* header = new QWidget(section.box);
        header->setObjectName(name + ".header");
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(8);
        row->addWidget(new ProviderAppIcon(provider, 20, std::nullopt, services_.icons, header));
        auto* title = rowLabel(qt(label(provider)), header);
        title->setObjectName(name + ".title");
        title->setFont(kit::Typography::font(13, W::semibold));
        row->addWidget(title);
        row->addStretch(1);
        a.word = new QLabel(header);
        a.word->setObjectName(name + ".state");
        a.word->setFont(kit::Typography::font(11));
        row->addWidget(a.word);
        // Index 0 puts the header above what addSection has already placed in the box.
        static_cast<QVBoxLayout*>(section.box->layout())->insertWidget(0, header);
        auto* rows = static_cast<QVBoxLayout*>(section.card->layout());
        a.hooks = new SetupRow(name + ".hooksRow", section.card);
        a.data = new SetupRow(name + ".dataRow", section.card);
        rows->addWidget(a.hooks);
        rows->addWidget(a.data);
    }
    finish();

    // The request goes through update_, whose callback is refresh(), instead of reading the
    // monitor from inside its own notice. The subscription is kept in a member so that it lives as
    // long as the pane.
    willChange_ = monitor.willChange.subscribe([this] { update_.request(); });
    minute_.setInterval(60 * 1000);
    connect(&minute_, &QTimer::timeout, this, [this] {
        // Nothing is redrawn for the minute ticks while the pane is hidden.
        if (isVisible()) refresh();
    });
    minute_.start();
    refresh();
}

// Throws std::out_of_range for a provider without an entry; the constructor makes one for each of
// CodingProviders::allCases.
AgentsPane::Agent& AgentsPane::agent(CodingProvider provider) { return agents_.at(provider); }

QWidget* AgentsPane::section(CodingProvider provider) const {
    auto found = agents_.find(provider);
    // isHidden() tells whether the box itself was hidden, so a listed section is still returned
    // while the whole pane is off screen; isVisible() would then say no.
    return found == agents_.end() || found->second.box->isHidden() ? nullptr : found->second.box;
}

QLabel* AgentsPane::stateWord(CodingProvider provider) const {
    auto* box = section(provider);
    return box ? agents_.at(provider).word : nullptr;
}

SetupRow* AgentsPane::hooksRow(CodingProvider provider) const {
    auto* box = section(provider);
    // Both levels count: a row is absent when its section is hidden or when the rules gave it no
    // content.
    return box && !agents_.at(provider).hooks->isHidden() ? agents_.at(provider).hooks : nullptr;
}

SetupRow* AgentsPane::dataRow(CodingProvider provider) const {
    auto* box = section(provider);
    return box && !agents_.at(provider).data->isHidden() ? agents_.at(provider).data : nullptr;
}

// Can be called at any time and repeatedly, as it only rewrites existing widgets from the
// monitor's current state.
void AgentsPane::refresh() {
    CodexMonitorModel& monitor = *services_.monitor;
    {
        // Without the blocker, setChecked would emit toggled and send the value just read back to
        // the monitor.
        const QSignalBlocker quiet(hooks_);
        hooks_->setChecked(monitor.hooksEnabled());
    }
    // One connection value serves the footer and all sections, so they agree within a refresh.
    const AgentConnection connection = monitor.agentConnection();
    const auto shown = R::shown(connection.availableProviders);
    footer_->setText(QString::fromStdString(R::footer(shown.size())));
    // A clock handed in takes precedence; one reading is shared by all rows, so their ages are
    // measured from the same moment.
    const Date now = services_.clock ? services_.clock->now() : Clock::system()->now();
    for (CodingProvider provider : CodingProviders::allCases) {
        Agent& a = agent(provider);
        const bool listed = std::find(shown.begin(), shown.end(), provider) != shown.end();
        a.box->setVisible(listed);
        // The widgets of an unlisted agent keep their old texts, which stay out of reach because
        // the accessors return null for a hidden box.
        if (!listed) continue;
        const auto word = R::stateWord(veviva::agentState(connection, provider), connection.hooksEnabled);
        a.word->setText(QString::fromStdString(word.text));
        // The palette is copied, changed and set back, so the label's other colours remain.
        QPalette palette = a.word->palette();
        palette.setColor(QPalette::WindowText, toneColor(word.tone));
        a.word->setPalette(palette);
        a.word->setAccessibleName(a.word->text());

        R::Inputs in;
        in.provider = provider;
        in.connection = connection;
        auto event = monitor.lastHookEvent().find(provider);
        // With no event yet for this agent, lastHookEvent keeps the default it has in Inputs.
        if (event != monitor.lastHookEvent().end()) in.lastHookEvent = event->second;
        in.codexTrusting = monitor.codexTrusting();
        in.codexTrustError = monitor.codexTrustError();
        in.home = monitor.home(provider);
        in.userHome = services_.userHome;
        in.now = now;
        // Empty content hides the row and leaves its former texts in place; otherwise the row is
        // shown and rewritten.
        auto place = [&](SetupRow* row, const std::optional<R::Row>& content) {
            row->setVisible(content.has_value());
            if (!content) return;
            std::function<void()> action;
            if (content->action != R::Row::Action::none)
                action = [this, provider, kind = content->action] { perform(provider, kind); };
            row->set(
                content->state, QString::fromStdString(content->title), QString::fromStdString(content->detail),
                content->actionTitle ? std::optional<QString>(QString::fromStdString(*content->actionTitle)) : std::nullopt,
                std::move(action));
        };
        place(a.hooks, R::hooksRow(in));
        place(a.data, R::dataRow(in));
        // A hook-only agent with the hooks off has no row at all.
        qobject_cast<QWidget*>(a.hooks->parent())->setVisible(!a.hooks->isHidden() || !a.data->isHidden());
    }
}

// Runs the action a row had at the last refresh. It changes no widget itself; the outcome shows
// when the monitor's state is next read.
void AgentsPane::perform(CodingProvider provider, R::Row::Action action) {
    CodexMonitorModel& monitor = *services_.monitor;
    switch (action) {
    case R::Row::Action::trust: monitor.trustCodexHooks(false); return;
    case R::Row::Action::trustInCodex: monitor.runInTerminal("codex", std::nullopt); return;
    case R::Row::Action::chooseFolder: monitor.selectHome(provider); return;
    case R::Row::Action::none: return;
    }
}

}  // namespace veviva
