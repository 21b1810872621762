#pragma once
// The small square that stands for an agent: its own application's icon when installed,
// otherwise a tinted tile with the agent's symbol, and the icon of the application hosting
// the session as a badge in its corner.
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/HostApp.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veviva {

// The agents' icons (each worked out once) and the host badges (per process and start time).
class ProviderIconSource {
public:
    ProviderIconSource(std::shared_ptr<DesktopApplications> applications, std::shared_ptr<ProcessTable> processes,
                       std::filesystem::path home);

    std::optional<QImage> providerIcon(CodingProvider provider);
    std::optional<QImage> hostIcon(int pid);
    // Forgets the badges of processes that ended (or whose id now names another process).
    void prune();

    static std::optional<QImage> load(const std::string& icon);
    static QColor color(CodingProvider provider);

private:
    std::optional<QImage> applicationIcon(const std::vector<std::string>& ids) const;
    std::optional<QImage> extensionIcon() const;

    std::shared_ptr<DesktopApplications> applications_;
    std::shared_ptr<ProcessTable> processes_;
    std::filesystem::path home_;
    std::map<CodingProvider, std::optional<QImage>> providers_;
    HostApp::Cache hosts_;
    std::map<std::pair<int, Date>, std::optional<QImage>> hostIcons_;
};

class ProviderAppIcon final : public QWidget {
    Q_OBJECT
public:
    ProviderAppIcon(CodingProvider provider, double size, std::optional<int> hostPID, ProviderIconSource* source,
                    QWidget* parent = nullptr);

    CodingProvider provider() const { return provider_; }

    // The tile alone, into `rect`, for views that draw it themselves.
    static void paintTile(QPainter& painter, const QRectF& rect, CodingProvider provider, const std::optional<QImage>& icon);
    // Paints an agent's tile with the source's icon (the symbol tile without a source), for
    // views that take a painter (the usage meters, the attention section).
    static std::function<void(QPainter&, const QRectF&, CodingProvider)> tilePainter(ProviderIconSource* source);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CodingProvider provider_;
    double size_;
    std::optional<int> hostPID_;
    ProviderIconSource* source_;
};

}  // namespace veviva
