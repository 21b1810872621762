#pragma once
// Files between the phone and this computer. In: each file of the owner's message is fetched
// by the channel and placed in the private download folder under a safe name that never
// replaces a file, then waits to go with the next message or new task. Out ("/get"): the
// files a session produced, chosen by turn, name or position; a file leaves only when it is a
// regular file inside the session's folder or written by the session's own tools, no hidden
// name on its way, no ".key", and within the platform's size before a byte of it is read.
// Small text files go as chat messages, the rest as uploads, one outbox job per file.
//
// Main thread only; file work runs on the executor.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/SessionArtifacts.h"
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

class RemoteFiles {
public:
    static constexpr std::size_t textLimit = 3500;
    static constexpr std::size_t textParts = 4;
    static constexpr std::size_t nameBytes = 255;
    static constexpr std::size_t namedMatches = 5;

    struct Services {
        std::shared_ptr<BackgroundExecutor> executor;  // none: on the main thread
        std::shared_ptr<MainQueue> queue;              // required
        std::filesystem::path home;
        // shared-mime-info's table of file-name patterns.
        std::filesystem::path mimeGlobs = "/usr/share/mime/globs2";
    };
    struct Hooks {
        std::function<std::string(const CodingSession&)> code;
    };

    RemoteFiles(RazuvuVuzi& model, RemoteDelivery& delivery, Services services, Hooks hooks);
    ~RemoteFiles();
    RemoteFiles(const RemoteFiles&) = delete;
    RemoteFiles& operator=(const RemoteFiles&) = delete;

    // Fills receive and fetch.
    void install(RemoteHandlers& handlers);

    // ---- In ----
    // Saves the files of one message in turn, parks them and tells the owner; `done` after.
    void receive(const std::vector<Mate::Incoming::File>& files, std::function<void()> done);
    // One file fetched and placed; the saved path, or why not.
    void download(const Mate::Incoming::File& file, std::function<void(RemoteResult<std::string>)> done);

    // The sender's name when it may be used as it is: its last component, valid UTF-8, no
    // control character, not starting with ".", at most 255 bytes.
    static std::optional<std::string> senderName(const std::optional<std::string>& name);
    // "photo", "video", "voice" or "file"; "png", "mp4", "opus" or "bin".
    static std::string nameWord(std::string_view kind);
    static std::string fallbackExtension(std::string_view kind);
    // The usual extension of a MIME type in shared-mime-info's table, or nothing.
    static std::optional<std::string> extensionFor(std::string_view mimeType, const std::filesystem::path& globs);
    // "report 2.pdf" for the second try of "report.pdf" (number 2).
    static std::string numbered(const std::string& name, int number);
    // Moves `temporary` into `folder` as `name` (or the first free numbered name), never over an
    // existing file; across file systems it is copied. The temporary is gone afterwards either way.
    static std::variant<std::filesystem::path, std::string> place(const std::filesystem::path& temporary,
                                                                  const std::filesystem::path& folder,
                                                                  const std::string& name);

    // ---- Out ----
    void fetch(const CodingSession& session, std::optional<std::int64_t> index, std::optional<std::string> name,
               RemoteMonitor& monitor);
    void sendFiles(const std::vector<ArtifactURL>& offered, std::optional<std::int64_t> index, const CodingSession& session,
                   bool echo);
    // Sends one file about `session`; `done` with nothing once it went, else why not.
    void upload(const std::filesystem::path& file, const Mate::Markdown& header, const CodingSession& session,
                std::function<void(std::optional<std::string>)> done);

    // The paths the session's own tools wrote, from the end of its transcript: only calls the
    // user allowed that completed (their results came back without error, a file change
    // finished, a patch applied); a call asked for, refused or failed is no evidence.
    static std::set<std::string> writtenFiles(const CodingSession& session);
    static std::set<std::string> writtenFiles(const std::vector<std::string>& lines, const std::string& cwd);
    // The file's bytes when it may leave for the phone, else our sentence why not. Nothing is
    // read before the checks: no final link, a regular file, its size within `limit`.
    // `written` is asked only for a file outside the session's folder.
    static RemoteResult<std::string> readForPhone(const std::filesystem::path& file, const std::string& cwd,
                                                  const std::filesystem::path& home,
                                                  const std::function<std::set<std::string>()>& written,
                                                  std::uint64_t limit);
    // The platform's per-file limit.
    std::uint64_t fileLimit() const;

private:
    struct Receiving {
        std::vector<Mate::Incoming::File> files;
        std::size_t next = 0;
        std::vector<std::string> saved;
        std::vector<std::string> failures;
    };
    template <class Work, class Then>
    void offMain(Work work, Then then);
    void receiveNext(const std::shared_ptr<Receiving>& state, std::function<void()> done);
    void deliverParts(const std::shared_ptr<std::vector<Mate::Markdown>>& parts, std::size_t index, const std::string& title,
                      const Mate::Markdown& header, const CodingSession& session,
                      std::function<void(std::optional<std::string>)> done);

    RazuvuVuzi& model_;
    RemoteDelivery& delivery_;
    Services services_;
    Hooks hooks_;
    Lifetime alive_;
};

}  // namespace veviva
