// The real Codex app-server (the pinned Codex CLI), offline against the fake model endpoint:
// an approval it asks for reaches the registry and our answer decides whether the command
// ran; steering, interrupting and continuing a thread; and its published schema holds
// every method and member this program sends or reads.
#include "VevivaCore/CodexAppServer/CodexConversationSender.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include "tests/Support/OfflineCodex.h"
#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace veviva;
using namespace appservertest;
using testsupport::TempDir;

namespace {

using Kind = CodexAppServerPendingRequest::Kind;

using testsupport::eventually;
using testsupport::offlineEnvironment;

// The real app-server of the pinned Codex CLI with a private home, and the fake model
// endpoint playing a shell command that asks for escalation under a read-only sandbox.
struct RealCodex : testsupport::OfflineCodexHome {
    // Work handed to this queue waits until the test calls drain(), so change notices arrive at a
    // moment the test chooses.
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<ThreadPoolExecutor> executor = std::make_shared<ThreadPoolExecutor>(2, "test stopper");
    // Built from the two members above, so it has to stay declared after them.
    CodexAppServerServices services = CodexAppServerServices::make(queue, executor);
    // Filled in the constructor body, because it needs the program's path that is passed in there.
    std::optional<CodexAppThreadStarter> starter;

    explicit RealCodex(const std::filesystem::path& codex)
        : OfflineCodexHome({.approvalPolicy = "on-request", .scenario = {"--scenario", "shell", "--escalate"}}) {
        // This cannot be an ASSERT, since those return from the function and gtest does not allow
        // them in a constructor.
        EXPECT_TRUE(ready);
        starter.emplace(codexHome, codex, 60, ConfigStore(root / "config"), services);
        // The environment is worked out once and copied into the closure, so each child the
        // starter launches, a resumed one included, gets the same values.
        starter->processEnvironment = [offline = environment()] { return offline; };
        services.requests->setPresentationEnabled(true);
    }
    // Ends the children still held for idle threads. The body runs before the members and the base
    // are destroyed, so the tables a child reports to still exist while it stops. The lookup is
    // checked because a thread may be let go between the listing and the lookup.
    ~RealCodex() {
        for (const auto& thread : services.liveSessions->heldThreadIDs())
            if (auto held = services.liveSessions->ownedConnection(thread)) {
                held->connection->stop();
                held->connection->waitUntilEnded();
            }
    }

    std::filesystem::path project(const std::string& name) {
        auto folder = root / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // Polls until a request of this thread is pending and returns it, or returns nothing when the
    // waiting time runs out, so callers must check the result. Should several be pending, the last
    // one listed is returned.
    std::optional<CodexAppServerPendingRequest> approvalFor(const std::string& thread) {
        std::optional<CodexAppServerPendingRequest> found;
        eventually([&] {
            for (const auto& request : services.requests->pendingRequests())
                if (request.threadID == thread) found = request;
            return found.has_value();
        });
        return found;
    }
    // A turn counts as ended when the starter no longer knows an active turn for the thread. False
    // means it was still active when the waiting time ran out.
    bool turnEnded(const std::string& thread) {
        return eventually([&] { return !starter->activeTurnID(thread); });
    }
    // Declines whatever the turn asks for until it ends.
    void declineUntilTheTurnEnds(const std::string& thread) {
        // Declining takes place inside the polled condition, because a turn may ask again after a
        // refusal. Declining once and then waiting could leave a second request unanswered and the
        // turn stuck.
        EXPECT_TRUE(eventually([&] {
            for (const auto& request : services.requests->pendingRequests())
                if (request.threadID == thread) services.requests->respondApproval(request.id, false);
            return !starter->activeTurnID(thread);
        }));
    }
};

// Looks members and values up in the JSON schema files the app-server writes: through
// "$ref"s to their definitions and every branch of "oneOf", "anyOf" and "allOf"; "[]" steps
// into array items, "*" into the values of a map.
class SchemaCheck {
public:
    using Path = std::vector<std::string>;
    explicit SchemaCheck(std::filesystem::path folder) : folder_(std::move(folder)) {}

    void method(const std::string& file, const std::string& name) {
        EXPECT_TRUE(findMethod(file, name)) << file << " " << name;
    }
    void clientRequest(const std::string& name, const std::vector<Path>& paths) {
        params("ClientRequest.json", name, paths);
    }
    void params(const std::string& file, const std::string& name, const std::vector<Path>& paths) {
        // The pointer leads into a document kept in documents_ and is null when no message has
        // that method. The ASSERT returns from this function only, so the test goes on to its next
        // check.
        const Json* message = findMethod(file, name);
        ASSERT_TRUE(message) << file << " has no " << name;
        // The walk to "params" is made once, and each path then starts from there. Paths are
        // therefore written without a leading "params".
        auto start = walk(file, {message}, {"params"});
        ASSERT_FALSE(start.empty()) << name << " has no params";
        for (const auto& path : paths)
            EXPECT_FALSE(walk(file, start, path).empty()) << name << " params lack " << describe(path);
    }
    // For files whose root is itself the object sent or read, such as the answers, which have no
    // method or params around them.
    void members(const std::string& file, const std::vector<Path>& paths) {
        for (const auto& path : paths)
            EXPECT_FALSE(walk(file, {&load(file)}, path).empty()) << file << " lacks " << describe(path);
    }
    void value(const std::string& file, const std::string& name, const Path& path, const std::string& wanted) {
        const Json* message = findMethod(file, name);
        ASSERT_TRUE(message) << name;
        // The inner walk goes to "params" and the outer one follows the path from there. An empty
        // path would test the params themselves.
        EXPECT_TRUE(allows(file, walk(file, walk(file, {message}, {"params"}), path), wanted))
            << name << " " << describe(path) << " " << wanted;
    }
    void rootValue(const std::string& file, const Path& path, const std::string& wanted) {
        EXPECT_TRUE(allows(file, walk(file, {&load(file)}, path), wanted)) << file << " " << describe(path) << " " << wanted;
    }

private:
    static std::string describe(const Path& path) {
        std::string joined;
        // The steps are joined with dots, so {"input", "[]", "type"} reads "input.[].type" in a
        // failure message.
        for (const auto& step : path) joined += (joined.empty() ? "" : ".") + step;
        return joined;
    }
    // Parses each file once, at its first use. The other methods pass around pointers into these
    // documents, which works because a std::map does not move its entries when more are added.
    // Nothing may therefore erase or replace an entry.
    const Json& load(const std::string& file) {
        auto it = documents_.find(file);
        if (it == documents_.end()) it = documents_.emplace(file, Json::parse(testsupport::readText(folder_ / file))).first;
        return it->second;
    }
    // Follows references within the same file: "#/definitions/Turn" becomes a lookup of "Turn"
    // under "definitions". A reference of another form or to an unknown name gives null. The limit
    // of 32 steps ends a chain of references that leads back to itself.
    const Json* resolve(const std::string& file, const Json* node) {
        for (int depth = 0; node && node->is_object() && node->contains("$ref") && depth < 32; ++depth) {
            const std::string ref = node->at("$ref").get<std::string>();
            const std::string prefix = "#/definitions/";
            if (ref.rfind(prefix, 0) != 0) return nullptr;
            const Json& definitions = load(file).at("definitions");
            auto found = definitions.find(ref.substr(prefix.size()));
            node = found == definitions.end() ? nullptr : &*found;
        }
        return node;
    }
    // Collects the node and, depth first, all branches below it. The node itself goes in too,
    // because a schema can have properties of its own beside a "oneOf". A null node, or a schema
    // that is just true or false, adds nothing.
    void alternatives(const std::string& file, const Json* node, std::vector<const Json*>& out) {
        node = resolve(file, node);
        if (!node || !node->is_object()) return;
        out.push_back(node);
        for (const char* branch : {"oneOf", "anyOf", "allOf"})
            if (auto it = node->find(branch); it != node->end() && it->is_array())
                for (const Json& sub : *it) alternatives(file, &sub, out);
    }
    // Moves a whole set of nodes forward one step at a time. For {"input", "[]", "type"} it goes
    // from the "input" property to its "items" and then to "type" in each branch that has it. One
    // branch offering a step is enough, and branches without it drop out. An empty result means
    // that no branch holds the path.
    std::vector<const Json*> walk(const std::string& file, std::vector<const Json*> nodes, const Path& path) {
        for (const auto& step : path) {
            std::vector<const Json*> next;
            for (const Json* node : nodes) {
                std::vector<const Json*> all;
                alternatives(file, node, all);
                for (const Json* alternative : all) {
                    if (step == "[]") {
                        if (auto it = alternative->find("items"); it != alternative->end()) next.push_back(&*it);
                    } else if (step == "*") {
                        // "additionalProperties" may also be plain true or false, which holds no
                        // schema to step into.
                        if (auto it = alternative->find("additionalProperties"); it != alternative->end() && it->is_object())
                            next.push_back(&*it);
                    } else if (auto properties = alternative->find("properties"); properties != alternative->end()) {
                        if (auto it = properties->find(step); it != properties->end()) next.push_back(&*it);
                    }
                }
            }
            nodes = std::move(next);
        }
        return nodes;
    }
    // A value counts only if a "const" or an "enum" names it. A schema that merely says "string"
    // gives false although it would admit the value, so this shows that the server knows the word
    // and not just that it accepts text.
    bool allows(const std::string& file, const std::vector<const Json*>& nodes, const std::string& wanted) {
        for (const Json* node : nodes) {
            std::vector<const Json*> all;
            alternatives(file, node, all);
            for (const Json* alternative : all) {
                if (auto it = alternative->find("const"); it != alternative->end() && *it == wanted) return true;
                if (auto it = alternative->find("enum"); it != alternative->end())
                    for (const Json& value : *it)
                        if (value == wanted) return true;
            }
        }
        return false;
    }
    const Json* findMethod(const std::string& file, const std::string& name) {
        std::vector<const Json*> all;
        alternatives(file, &load(file), all);
        for (const Json* message : all)
            for (const Json* methodSchema : walk(file, {message}, {"method"}))
                if (allows(file, {methodSchema}, name)) return message;
        return nullptr;
    }

    std::filesystem::path folder_;
    // Keyed by the name relative to the folder, so "v2/TurnStartResponse.json" and a file of the
    // same name at the top would be two entries.
    std::map<std::string, Json> documents_;
};

}  // namespace

TEST(CodexRealAppServer, TheApprovalItAsksForDecidesWhetherTheCommandRuns) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    RealCodex real(codex);
    int notices = 0;
    auto subscription = real.services.requests->observeChanges([&] { ++notices; });

    // Both rounds use the same home and tables but separate project folders, so the file written
    // in the accepted round cannot be mistaken for one in the declined round.
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "accepted" : "declined");
        const auto project = real.project(allow ? "accepted" : "declined");
        const auto target = project / "agent_target.txt";
        auto receipt = real.starter->start("Write the greeting file", project, false);
        EXPECT_TRUE(uuid::isCanonical(receipt.threadID));
        // Lowercasing must change nothing: the starter hands out thread ids in lower case, and the
        // lookups below use the id as given.
        EXPECT_EQ(receipt.threadID, text::lowercasedASCII(receipt.threadID));
        EXPECT_TRUE(uuid::isCanonical(receipt.turnID));

        auto request = real.approvalFor(receipt.threadID);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->kind, Kind::commandApproval);
        EXPECT_EQ(request->method, "item/commandExecution/requestApproval");
        EXPECT_EQ(request->turnID, receipt.turnID);
        EXPECT_FALSE(request->itemID.empty());
        ASSERT_TRUE(request->command);
        EXPECT_NE(request->command->find("agent_target.txt"), std::string::npos);
        EXPECT_TRUE(request->reason);
        EXPECT_EQ(real.starter->activeTurnID(receipt.threadID), receipt.turnID);  // the turn waits for us
        // Change notices go through the manual queue, so the count is looked at only after it has
        // been drained.
        real.queue->drain();
        EXPECT_GE(notices, 1);
        // The command has been asked for but not answered. A file here would mean that it ran
        // without waiting for the approval.
        EXPECT_FALSE(std::filesystem::exists(target));

        EXPECT_TRUE(real.services.requests->respondApproval(request->id, allow));
        // The end of the turn has to come before the look at the file. Any earlier, an accepted
        // command might still be running, and the absence of the file after a refusal would prove
        // nothing.
        EXPECT_TRUE(real.turnEnded(receipt.threadID));
        // One comparison covers both rounds: the file must exist when the command was allowed and
        // must not when it was declined.
        EXPECT_EQ(std::filesystem::exists(target), allow);
        if (allow) {
            EXPECT_EQ(testsupport::readText(target), "hello-from-codex\n");
        }
        EXPECT_TRUE(real.services.requests->pendingRequests().empty());
        EXPECT_TRUE(real.services.liveSessions->ownedConnection(receipt.threadID));  // idle, held for the next turn
    }
}

TEST(CodexRealAppServer, SteeringInterruptingContinuingAndQueueingOnOneThread) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    RealCodex real(codex);
    const auto project = real.project("project");
    const auto target = project / "agent_target.txt";
    auto receipt = real.starter->start("Write the greeting file", project, false);
    const std::string thread = receipt.threadID;
    // The request is left unanswered on purpose, which keeps the turn active for the steering
    // below.
    ASSERT_TRUE(real.approvalFor(thread));

    // While it waits for the approval, the running turn takes more words.
    std::string upperThread = thread;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : upperThread) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The thread is found under its upper-case spelling, yet the receipt names it in lower case,
    // as start() did.
    EXPECT_EQ(real.starter->steerActive(upperThread, receipt.turnID, "Also say which file you wrote."),
              (CodexAppThreadSteerReceipt{thread, receipt.turnID}));
    // The server's own refusal of a steer that expects another turn reads as "not this turn".
    auto held = real.services.liveSessions->ownedConnection(thread)->connection;
    try {
        // Sent on the connection itself, past steerActive(), so that the server is the one to
        // refuse. The expected turn id is well formed but not that of the running turn, which
        // leaves the mismatch as the ground for refusal.
        held->request("turn/steer",
                      Json{{"threadId", thread},
                           {"expectedTurnId", "01a26f2d-0000-7000-8000-000000000000"},
                           {"input", {{{"type", "text"}, {"text", "x"}}}}},
                      60);
        ADD_FAILURE() << "a steer for another turn was taken";
    } catch (const CodexAppServerRPCError& error) {
        // This kind means that the server answered with an error. A timeout or an ended process
        // would be another kind and would say nothing about the turn.
        EXPECT_EQ(error.kind(), CodexAppServerRPCError::Kind::server);
        EXPECT_NE(text::lowercased(error.message()).find("active turn id"), std::string::npos) << error.message();
    }

    // Interrupted, the turn ends without the command and its approval is withdrawn.
    real.starter->interruptActive(thread);
    EXPECT_TRUE(real.turnEnded(thread));
    // Polled separately, because the withdrawal of the request need not arrive at the same moment
    // as the end of the turn.
    EXPECT_TRUE(eventually([&] { return real.services.requests->pendingRequests().empty(); }));
    EXPECT_FALSE(std::filesystem::exists(target));
    // With no turn running, the same call that worked above now fails with the starter's own error
    // type.
    EXPECT_THROW(real.starter->steerActive(thread, receipt.turnID, "late"), CodexAppThreadStarterError);

    // A new turn on the same held child.
    auto next = real.starter->continueThread(thread, "Try once more.");
    EXPECT_EQ(next.threadID, thread);
    EXPECT_NE(next.turnID, receipt.turnID);
    // Comparing the pointers shows that the idle child was used again and that no second one was
    // started.
    EXPECT_EQ(real.services.liveSessions->ownedConnection(thread)->connection, held);
    // The new turn may ask for approval again. It has to be over before the session can be closed
    // as idle below.
    real.declineUntilTheTurnEnds(thread);

    // Let go of it, and a new child resumes the thread for the next turn.
    EXPECT_TRUE(real.starter->closeIdleSession(thread));
    // Waits for the old child to be gone, so that it cannot still have the thread open when the
    // new child resumes it.
    held->waitUntilEnded();
    auto resumed = real.starter->continueThread(upperThread, "And once again.");
    EXPECT_EQ(resumed.threadID, thread);
    auto again = real.services.liveSessions->ownedConnection(thread)->connection;
    // `held` still keeps the old object alive, so a new connection cannot have been given its
    // address, and different pointers do mean different connections.
    EXPECT_NE(again, held);
    real.declineUntilTheTurnEnds(thread);

    // Another client (here: a second set of tables, as another program would have) finds the
    // thread held by our child: its new turn is refused and the message is queued instead.
    auto otherServices = CodexAppServerServices::make(real.queue, real.executor);
    // Uses the same home as the first client, and so meets the same thread, but its own tables
    // know nothing of the session held there.
    CodexConversationSender other(real.codexHome, codex, 60, otherServices, ConfigStore(real.root / "config"));
    const auto environment = offlineEnvironment(real.userHome);
    other.starter.processEnvironment = [environment] { return environment; };
    other.queueSender.runner = [environment](const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments,
                                             const std::map<std::string, std::string>& given, double timeout) {
        auto offline = given;
        // Laid over the environment the sender passed: the offline values win where both name a
        // variable, and the sender's other variables stay. Without this the queueing command would
        // run outside the offline setup.
        for (const auto& [name, value] : environment) offline[name] = value;
        return CodexQueueSender::runCommandBlocking(executable, arguments, offline, timeout);
    };
    auto queued = other.send(thread, "After this, list the files.", CodexConversationSendMode::continueConversation);
    EXPECT_EQ(queued.delivery, CodexConversationDelivery::queuedForNextTurn);
    EXPECT_EQ(queued.threadID, thread);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(queued.queuedMessageID);
    EXPECT_TRUE(uuid::isCanonical(*queued.queuedMessageID));
    // The refused attempt must not leave the thread listed as held in the second client's tables,
    // for its next message would then go to a session that does not own the thread.
    EXPECT_TRUE(otherServices.liveSessions->heldThreadIDs().empty());
}

TEST(CodexRealAppServer, ItsSchemaHoldsEverythingWeSendAndRead) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    TempDir root;
    std::filesystem::create_directories(root / "home");
    std::map<std::string, std::optional<std::string>> environment;
    // Copied entry by entry because runProcess() takes optional values while offlineEnvironment()
    // gives plain strings.
    for (const auto& [name, value] : offlineEnvironment(root / "home")) environment[name] = value;
    environment["CODEX_HOME"] = (root / "home").string();
    // The program writes its own schema files and exits, so the checks below describe exactly the
    // version under test and not a stored copy.
    auto result =
        testsupport::runProcess({codex.string(), "app-server", "generate-json-schema", "--out", (root / "schema").string()},
                                {.environment = environment, .timeoutSeconds = 120});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    SchemaCheck check(root / "schema");

    // Requests and the notification we send, with every member of their params.
    check.clientRequest("initialize",
                        {{"clientInfo", "name"}, {"clientInfo", "version"}, {"capabilities", "experimentalApi"}});
    check.clientRequest("thread/start", {{"cwd"}, {"ephemeral"}, {"approvalPolicy"}, {"sandbox"}});
    // It is not enough that the member exists. The words sent as its value must be among those the
    // schema lists, or the request could be refused although all its members are right.
    check.value("ClientRequest.json", "thread/start", {"approvalPolicy"}, "never");
    check.value("ClientRequest.json", "thread/start", {"sandbox"}, "danger-full-access");
    check.clientRequest("thread/resume", {{"threadId"}, {"excludeTurns"}});
    for (const char* method : {"turn/start", "turn/steer"}) {
        check.clientRequest(method, {{"threadId"}, {"input", "[]", "type"}, {"input", "[]", "text"}});
        check.value("ClientRequest.json", method, {"input", "[]", "type"}, "text");
    }
    check.clientRequest("turn/steer", {{"expectedTurnId"}});
    check.clientRequest("turn/interrupt", {{"threadId"}, {"turnId"}});
    check.method("ClientNotification.json", "initialized");

    // What we read of the answers.
    check.members("v2/ThreadStartResponse.json", {{"thread", "id"}});
    check.members("v2/TurnStartResponse.json", {{"turn", "id"}});
    check.members("v2/TurnSteerResponse.json", {{"turnId"}});

    // Notifications we read.
    for (const char* method : {"turn/started", "turn/completed"})
        check.params("ServerNotification.json", method, {{"threadId"}, {"turn", "id"}});
    check.params("ServerNotification.json", "serverRequest/resolved", {{"requestId"}});

    // The requests the server sends us, what we read of them and what we answer.
    for (auto kind : CodexAppServerPendingRequestKinds::allCases)
        check.params("ServerRequest.json", std::string(CodexAppServerPendingRequestKinds::method(kind)),
                     {{"threadId"}, {"turnId"}, {"itemId"}});
    // These members are read for one kind of request only, unlike the three ids checked in the
    // loop above for all kinds.
    check.params("ServerRequest.json", "item/commandExecution/requestApproval", {{"command"}, {"reason"}});
    check.params("ServerRequest.json", "item/fileChange/requestApproval", {{"reason"}});
    check.params("ServerRequest.json", "item/permissions/requestApproval", {{"permissions"}});
    check.params("ServerRequest.json", "item/tool/requestUserInput",
                 {{"questions", "[]", "id"},
                  {"questions", "[]", "header"},
                  {"questions", "[]", "question"},
                  {"questions", "[]", "isOther"},
                  {"questions", "[]", "isSecret"},
                  {"questions", "[]", "options", "[]", "label"},
                  {"questions", "[]", "options", "[]", "description"}});
    // Two files with three decisions each make six checks. The answers have no params around them,
    // so the path starts at the root of the file.
    for (const char* answer : {"CommandExecutionRequestApprovalResponse.json", "FileChangeRequestApprovalResponse.json"})
        for (const char* decision : {"accept", "decline", "cancel"}) check.rootValue(answer, {"decision"}, decision);
    check.members("PermissionsRequestApprovalResponse.json", {{"permissions"}, {"scope"}});
    check.rootValue("PermissionsRequestApprovalResponse.json", {"scope"}, "turn");
    // The outer "answers" is a map, so "*" steps into the schema of its values. Each value is an
    // object with an "answers" list of its own, and "[]" then asks for the schema of that list's
    // items.
    check.members("ToolRequestUserInputResponse.json", {{"answers", "*", "answers", "[]"}});
}
