/*
 * Runs a clangd child process on a thread of its own, feeding it the editor's documents and symbol
 * queries as LSP messages and turning its answers into tokens and replies. The editor's methods
 * change shared maps and queues under `mutex_` and notify `wake_`; the thread picks the changes up
 * on its next turn. Once initialized, a turn handles received messages, brings the server's
 * documents up to date, sends queries and writes queued bytes, in that order. Revisions, serials
 * and `requestGeneration_` decide whether a late answer still counts. An exception that leaves the
 * loop ends the session.
 */
#include "code/clangd/ClangdSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "code/clangd/FileUri.h"
#include "code/clangd/LspFraming.h"
#include "code/clangd/LspPosition.h"
#include "code/clangd/SemanticTokens.h"
#include "code/clangd/SymbolResponse.h"
#include "services/ProcessService.h"

namespace drelk {
namespace {

// Each name is appended to "textDocument/" to form the LSP method. RequestSymbol refuses anything
// else, and CloseDocument relies on the list being complete to clear a document's active requests.
const char* const kMethods[] = {"definition", "declaration", "references", "documentHighlight", "hover", "rename"};

// A monotonic clock, so that setting the system time neither expires a deadline early nor
// postpones it.
int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Atomic because a test may replace the clock while a session thread is reading it.
std::atomic<int64_t (*)()> g_clock{&SteadyNow};

// 30, 120 and 30 seconds in nanoseconds. Running out of the first or second ends the session;
// running out of the third only fails the one symbol request.
constexpr int64_t kInitializeTimeoutNs = 30'000'000'000;
constexpr int64_t kSemanticTimeoutNs = 120'000'000'000;
constexpr int64_t kSymbolTimeoutNs = 30'000'000'000;

// "c" only for a file name whose extension is exactly ".c"; "/" and "\" both separate.
std::string LanguageIdOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension: "src/a.c" gives "c", while ".c",
  // "a.C" and "a.h" all give "cpp".
  if (name == "." || name == ".." || dot == std::string::npos || dot == 0) return "cpp";
  return name.substr(dot) == ".c" ? "c" : "cpp";
}

// Id 1 belongs to this request alone; `nextId_` starts at 2 so that HandleMessage can recognise
// the answer by its number.
nlohmann::json InitializeRequest(const std::string& workspaceRoot) {
  nlohmann::json semantic = {
      {"requests", {{"full", true}}},
      {"tokenTypes", {"namespace", "type", "class", "enum", "interface", "struct", "typeParameter", "parameter",
                      "variable", "property", "enumMember", "function", "method", "macro"}},
      {"tokenModifiers", nlohmann::json::array()},
      {"formats", {"relative"}}};
  // What is offered here must match what the session handles: progress and refresh lead to server
  // requests that HandleMessage answers, and UTF-16 is the only position encoding
  // InitializeResponse accepts.
  nlohmann::json capabilities = {
      {"general", {{"positionEncodings", {"utf-16"}}}},
      {"window", {{"workDoneProgress", true}}},
      {"textDocument",
       {{"hover", {{"contentFormat", {"plaintext"}}}},
        {"definition", {{"linkSupport", true}}},
        {"declaration", {{"linkSupport", true}}},
        {"semanticTokens", semantic}}},
      {"workspace", {{"workspaceEdit", {{"documentChanges", true}}}, {"semanticTokens", {{"refreshSupport", true}}}}}};
  return {{"id", 1},
          {"method", "initialize"},
          {"params", {{"processId", nullptr}, {"rootUri", PathToFileUri(workspaceRoot)}, {"capabilities", capabilities}}}};
}

}  // namespace

// ---- The editor's side -------------------------------------------------------------------

ClangdSession::ClangdSession(Config config) { thread_ = std::thread([this, c = std::move(config)]() mutable { Run(std::move(c)); }); }

// The thread uses this object's members until it returns, so it has to be joined before they are
// destroyed.
ClangdSession::~ClangdSession() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

// Only sets the flag and wakes the thread, without waiting for it. Active requests stay registered
// so that the thread can answer them as stale on its way out.
void ClangdSession::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    progress_.clear();
    analyzing_.clear();
  }
  wake_.notify_one();
}

void ClangdSession::UpdateDocument(ClangdDocument document) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool known = documents_.count(document.documentKey) > 0;
  // The count limit applies to new keys only. A refused update leaves the earlier copy in place,
  // so a later RequestSymbol for the refused revision does not match and returns 0.
  if (document.text.size() > kMaxDocumentBytes || (!known && documents_.size() >= kMaxDocuments)) {
    status_ = "clangd: document limit exceeded";
    return;
  }
  // Changing an open document makes outstanding requests of all documents stale, since their
  // answers may point into the changed text. Opening a new one does not.
  if (known) ++requestGeneration_;
  analyzing_[document.documentKey] = document.revision;
  const std::string key = document.documentKey;
  documents_[key] = std::move(document);
  // Tells SynchroniseDocuments that its copy of the documents is out of date.
  ++documentGeneration_;
  wake_.notify_one();
}

// Requests of the closed document, queued or already sent, get no reply: with their active entries
// gone, PublishReply drops whatever arrives for them. Those of other documents become stale
// through the new generation.
void ClangdSession::CloseDocument(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  documents_.erase(key);
  analyzing_.erase(key);
  ++requestGeneration_;
  ++documentGeneration_;
  // Exactly this document's request keys: a prefix match would also take those of a
  // document whose key extends this one past a colon ("a" and "a:b").
  for (const char* method : kMethods) activeRequests_.erase(key + ":" + method);
  std::erase_if(semanticResults_, [&](const SemanticTokensResult& r) { return r.documentKey == key; });
  wake_.notify_one();
}

// Queues a query and returns its serial, or 0 when it is refused. The revision must be the one
// last stored, because the offset is meaningful only in that text; an offset equal to the text's
// size is allowed and means its end.
uint64_t ClangdSession::RequestSymbol(const std::string& key, uint64_t revision, uint64_t offset,
                                      const std::string& method, const std::string& newName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto doc = documents_.find(key);
  if (stopRequested_ || finished_.load() || doc == documents_.end() || doc->second.revision != revision ||
      offset > doc->second.text.size() || queuedRequests_.size() >= kMaxRequests) {
    return 0;
  }
  // An offset inside a UTF-8 sequence has no LSP position; sending it would end the session.
  if (offset < doc->second.text.size() && (static_cast<unsigned char>(doc->second.text[offset]) & 0xC0) == 0x80) return 0;
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) return 0;
  const std::string requestKey = key + ":" + method;
  // A request that replaces an active one for the same document and method adds no entry, so it is
  // accepted even at the limit.
  if (!activeRequests_.count(requestKey) && activeRequests_.size() >= kMaxRequests) return 0;
  // The newest request for a document and method wins. A queued predecessor disappears here
  // without a reply; one already sent is cancelled by CheckPendingSymbols once it sees that the
  // active serial differs.
  std::erase_if(queuedRequests_, [&](const ClangdRequest& r) { return r.documentKey == key && r.method == method; });
  const uint64_t serial = nextSerial_++;
  activeRequests_[requestKey] = serial;
  queuedRequests_.push_back({serial, revision, requestGeneration_, key, method, newName, offset});
  wake_.notify_one();
  return serial;
}

// Hands the replies over and leaves the list empty, so each one is delivered once.
std::vector<ClangdReply> ClangdSession::TakeReplies() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(replies_, {});
}

std::vector<SemanticTokensResult> ClangdSession::TakeSemanticResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(semanticResults_, {});
}

std::string ClangdSession::Status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

uint64_t ClangdSession::RequestGeneration() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestGeneration_;
}

// The analysis item concerns the given document only, whereas the server's own progress items are
// listed for whichever key is asked about. A stopped, failed or finished session shows nothing.
std::vector<ProgressItem> ClangdSession::ProgressItems(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ProgressItem> items;
  if (stopRequested_ || failed_ || finished_.load()) return items;
  if (!ready_) {
    items.push_back({"clangd-start", "Starting clangd", status_});
  } else if (analyzing_.count(key)) {
    items.push_back({"clangd-analysis", "Analyzing", "clangd: analyzing"});
  }
  for (const auto& [_, item] : progress_) items.push_back(item);
  return items;
}

// The one way an answer reaches the editor while the loop runs. It takes the mutex itself, so
// callers must not hold it.
void ClangdSession::PublishReply(ClangdReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto active = activeRequests_.find(reply.documentKey + ":" + reply.method);
  // Superseded or closed in the meantime: if serial 5 was replaced by 6, the answer to 5 ends here
  // and 6 stays active.
  if (active == activeRequests_.end() || active->second != reply.serial) return;
  activeRequests_.erase(active);
  reply.stale = reply.stale || reply.generation != requestGeneration_;
  // Ranges computed for an earlier text must not be applied to the present one, so a stale reply
  // tells only that the request is over.
  if (reply.stale) {
    reply.locations.clear();
    reply.edits.clear();
    reply.hoverText.clear();
    reply.files.clear();
  }
  // When nobody collects the replies, the oldest gives way to the newest.
  if (replies_.size() >= kMaxReplies) replies_.erase(replies_.begin());
  replies_.push_back(std::move(reply));
}

void ClangdSession::SetClockForTesting(int64_t (*now)()) { g_clock = now ? now : &SteadyNow; }

// ---- The session thread ----------------------------------------------------------------

struct ServerDocument {
  // The text last announced to the server, which may lag behind the editor's. Version 0 means that
  // didOpen has not been sent yet, and `lastSemanticId` 0 that no tokens were requested.
  ClangdDocument document;
  int32_t version = 0;
  uint64_t lastSemanticId = 0;
  bool refreshRequested = false;
};

// The session thread's side. Its own fields are used without a lock and must stay with that
// thread; the maps and flags reached through `s_` need the session's mutex.
class ClangdSession::Thread {
 public:
  Thread(ClangdSession& session, Config config) : s_(session), config_(std::move(config)) {}

  void Run() {
    ProcessService processes;
    processes.SetWakeCallback([this] { s_.wake_.notify_one(); });
    ProcessSubscription subscription;
    try {
      Start(processes, subscription);
      Loop(processes);
    } catch (const std::exception& e) {
      // A failure is reported through the status text; the cleanup below then runs just as it does
      // after a requested stop.
      std::lock_guard<std::mutex> lock(s_.mutex_);
      s_.status_ = std::string("clangd: failed ") + e.what();
      s_.failed_ = true;
      s_.progress_.clear();
      s_.analyzing_.clear();
    }
    subscription.Reset();
    processes.Shutdown();
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      s_.progress_.clear();
      s_.analyzing_.clear();
      // Requests still active would otherwise wait for an answer that can no longer come. Each
      // gets one carrying its serial and the final status, as long as fewer than 64 replies are
      // waiting.
      for (const auto& [key, serial] : s_.activeRequests_) {
        if (s_.replies_.size() > 63) break;
        const bool answered = std::any_of(s_.replies_.begin(), s_.replies_.end(),
                                          [&](const ClangdReply& r) { return r.serial == serial; });
        if (answered) continue;
        ClangdReply reply;
        reply.serial = serial;
        reply.error = s_.status_;
        reply.stale = s_.stopRequested_;
        s_.replies_.push_back(std::move(reply));
      }
    }
    // Set after the closing replies are in place, so that a reader who sees the session finished
    // also finds them.
    s_.finished_.exchange(true);
  }

 private:
  void Start(ProcessService& processes, ProcessSubscription& subscription) {
    const std::filesystem::path database = std::filesystem::path(config_.compileCommandsDirectory) / "compile_commands.json";
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0) {
      // These errors mean that there is no such file and get the short message; others, such as a
      // denied permission, keep the system's own text.
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) throw std::runtime_error("compile_commands.json missing");
      throw std::filesystem::filesystem_error("status", database, std::error_code(errno, std::generic_category()));
    }
    Check(S_ISREG(st.st_mode), "compile_commands.json missing");
    Check(config_.arguments.size() <= 32, "too many clangd arguments");
    for (const std::string& argument : config_.arguments) Check(argument.size() <= 4096, "clangd argument limit exceeded");

    LaunchRequest request;
    request.executable = config_.executable;
    request.args = config_.arguments;
    request.args.push_back("--compile-commands-dir=" + config_.compileCommandsDirectory);
    request.args.push_back("--clang-tidy=false");
    request.args.push_back("--log=error");
    request.cwd = config_.workspaceRoot;
    request.transport = LaunchRequest::Pipes;
    request.rows = 24;
    request.cols = 80;
    const LaunchResult launched = processes.Launch(std::move(request));
    if (launched.id == 0) throw std::runtime_error(launched.error);
    id_ = launched.id;
    generation_ = launched.generation;
    // Subscribing follows the launch because HandleProcessEvent compares events with `id_` and
    // `generation_`, which must be set by then.
    subscription = processes.Subscribe([this](const ProcessEvent& event) { HandleProcessEvent(event); });
    // This only queues the request; the bytes go out with the loop's first Write. The
    // initialization timeout nevertheless counts from here.
    SendLspMessage(queue_, InitializeRequest(config_.workspaceRoot));
    initializeSentAt_ = g_clock.load()();
    nextId_ = 2;
  }

  void HandleProcessEvent(const ProcessEvent& event) {
    // Events of another process, or of another generation under the same id, are not this
    // server's.
    if (event.id != id_ || event.generation != generation_) return;
    // Problems are noted in `error_` rather than thrown out of the callback; the loop checks it
    // right after Dispatch and ends the session there.
    if (event.kind == ProcessEvent::Exit || event.kind == ProcessEvent::Error) error_ = "server exited or process I/O failed";
    // Only stream 0 carries LSP messages; mixing in another stream's bytes would break the
    // framing.
    if (event.kind != ProcessEvent::Data || event.stream != 0) return;
    try {
      AppendReceived(received_, event.data);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  // One turn per wake or per 50 ms. The mutex is held only in short blocks, because the steps in
  // between lock it themselves and it is not recursive.
  void Loop(ProcessService& processes) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        if (s_.stopRequested_) return;
      }
      processes.Dispatch(DispatchBudget{262144, 64, 2000});
      Check(error_.empty(), error_.c_str());
      // At most 16 messages a turn, so that a flood from the server cannot hold up stop requests,
      // document changes or writing. The rest stays in `received_` for later turns.
      for (int i = 0; i < 16; ++i) {
        std::optional<nlohmann::json> message = ReadLspMessage(received_);
        if (!message) break;
        HandleMessage(*message);
      }
      if (!initialized_) {
        Check(g_clock.load()() - initializeSentAt_ < kInitializeTimeoutNs, "clangd initialization timed out");
      } else {
        // Documents go first: a symbol query is sent only if the server's copy has the query's
        // revision, and its position is computed from that copy. Outdated requests are then
        // cancelled before new ones are sent.
        SynchroniseDocuments();
        CheckPendingSymbols();
        SendQueuedSymbols();
      }
      const int64_t now = g_clock.load()();
      for (const auto& [id, deadline] : deadlines_) {
        // Symbol deadlines share this map but are left to CheckPendingSymbols, which fails the
        // single request instead of the session.
        if (pendingSemantic_.count(id)) Check(now < deadline, "clangd semantic request timed out");
      }
      Write(processes);
      std::unique_lock<std::mutex> lock(s_.mutex_);
      // The wait has no predicate, so a spurious wake merely costs a turn. The time limit lets
      // deadlines be checked while nothing happens, and bounds the delay when a notification comes
      // while the thread is not waiting.
      s_.wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  // Tells three kinds of message apart: with a method but no id, a notification; with both, a
  // request the server expects an answer to; with an id only, the answer to a request of ours.
  void HandleMessage(const nlohmann::json& message) {
    if (message.contains("method")) {
      const nlohmann::json& method = message["method"];
      if (!message.contains("id")) {
        if (method == "$/progress") {
          std::lock_guard<std::mutex> lock(s_.mutex_);
          if (!s_.stopRequested_) UpdateProgress(s_.progress_, message.value("params", nlohmann::json::object()));
        }
        return;
      }
      const nlohmann::json& id = message["id"];
      if (method == "window/workDoneProgress/create") {
        SendLspMessage(queue_, {{"id", id}, {"result", nullptr}});
      } else if (method == "workspace/semanticTokens/refresh") {
        // The text has not changed, so this makes SynchroniseDocuments ask for new tokens without
        // sending a didChange.
        for (auto& [_, doc] : serverDocuments_) doc.refreshRequested = true;
        SendLspMessage(queue_, {{"id", id}, {"result", nullptr}});
      } else {
        // -32601 is JSON-RPC's "method not found". Answering even unsupported requests keeps the
        // server from waiting for a response.
        SendLspMessage(queue_, {{"id", id}, {"error", {{"code", -32601}, {"message", "Unsupported client request"}}}});
      }
      return;
    }
    if (!message.contains("id") || !message["id"].is_number_integer()) return;
    const int64_t id = message["id"].get<int64_t>();
    if (id == 1) {
      if (!initialized_) InitializeResponse(message);
    } else if (pendingSemantic_.count(static_cast<uint64_t>(id))) {
      SemanticResponse(static_cast<uint64_t>(id), message);
    } else if (pendingSymbols_.count(static_cast<uint64_t>(id))) {
      SymbolResponse(static_cast<uint64_t>(id), message);
    }
    // Any other id (a late answer to a dropped request) is ignored.
  }

  // Semantic and symbol requests draw their ids from one counter, so an id is in at most one of
  // the two pending maps. An unknown id, or 0, changes nothing.
  void Forget(uint64_t id) {
    pendingSemantic_.erase(id);
    pendingSymbols_.erase(id);
    deadlines_.erase(id);
  }

  void SendSemanticRequest(ServerDocument& server) {
    const uint64_t id = nextId_;
    server.lastSemanticId = id;
    // Keeps the document as sent: the answer's positions refer to this text even if the editor has
    // moved on by the time it arrives.
    pendingSemantic_[id] = server.document;
    deadlines_[id] = g_clock.load()() + kSemanticTimeoutNs;
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      const auto doc = s_.documents_.find(server.document.documentKey);
      // After a refresh the earlier answer has already cleared the mark, so it is set again here,
      // but not over the mark of a newer revision.
      if (doc != s_.documents_.end() && doc->second.revision == server.document.revision) {
        s_.analyzing_[server.document.documentKey] = server.document.revision;
      }
    }
    SendLspMessage(queue_, {{"id", id},
                            {"method", "textDocument/semanticTokens/full"},
                            {"params", {{"textDocument", {{"uri", PathToFileUri(server.document.path)}}}}}});
    ++nextId_;
  }

  void SemanticResponse(uint64_t id, const nlohmann::json& message) {
    // Moved out before Forget erases the entry.
    const ClangdDocument pending = std::move(pendingSemantic_[id]);
    Forget(id);
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      const auto a = s_.analyzing_.find(pending.documentKey);
      // If revision 8 was stored while the answer for 7 was under way, the mark belongs to 8 and
      // stays.
      if (a != s_.analyzing_.end() && a->second == pending.revision) s_.analyzing_.erase(a);
      if (message.contains("error")) {
        s_.status_ = "clangd: semantic request failed";
        return;
      }
    }
    // A missing or malformed result ends the session with the JSON library's own message.
    std::vector<TokenSpan> semantic = DecodeSemanticTokens(pending.text, message.at("result").at("data"), legend_);
    // The local lexer supplies what needs no analysis. Identifiers are kept only if they are
    // keywords or built-in types; the others are left to the server's tokens. In "int foo;" the
    // lexer can colour "int", while "foo" has to come from clangd.
    std::vector<TokenSpan> tokens;
    for (uint64_t offset = 0; offset < pending.text.size();) {
      TokenSpan token = LexToken(pending.text, offset, kLexerCLike);
      // A token that does not end past its start would keep this loop running for ever.
      Check(token.end > offset, "lexical scan failed to advance");
      offset = token.end;
      if (token.kind == kTokenIdentifier) {
        const std::string word = pending.text.substr(token.begin, token.end - token.begin);
        if (pending.language.keywords.count(word)) {
          token.kind = kTokenKeyword;
        } else if (pending.language.builtin_types.count(word)) {
          token.kind = kTokenType;
        } else {
          continue;
        }
      }
      tokens.push_back(token);
    }
    tokens.insert(tokens.end(), semantic.begin(), semantic.end());
    std::lock_guard<std::mutex> lock(s_.mutex_);
    const auto doc = s_.documents_.find(pending.documentKey);
    // Tokens are offsets into one exact text, so they are dropped when the document was closed,
    // moved or edited meanwhile.
    if (doc == s_.documents_.end() || doc->second.path != pending.path || doc->second.revision != pending.revision) return;
    // At most one result per document waits for collection, the latest.
    std::erase_if(s_.semanticResults_, [&](const SemanticTokensResult& r) { return r.documentKey == pending.documentKey; });
    s_.semanticResults_.push_back({pending.documentKey, pending.revision, std::move(tokens)});
    s_.status_ = "clangd: ready";
  }

  static ClangdReply ReplyFor(const ClangdRequest& request) {
    ClangdReply reply;
    // Copies the request part of the reply, so that PublishReply can match its key, method, serial
    // and generation.
    static_cast<ClangdRequest&>(reply) = request;
    return reply;
  }

  void CheckPendingSymbols() {
    const int64_t now = g_clock.load()();
    std::vector<uint64_t> ended;
    for (const auto& [id, request] : pendingSymbols_) {
      bool cancelled = false;
      {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        const auto active = s_.activeRequests_.find(request.documentKey + ":" + request.method);
        // Outdated in one of two ways: some document changed, or the request was replaced or its
        // document closed. In the first case the editor still receives a stale reply; in the
        // second PublishReply drops it.
        cancelled = request.generation != s_.requestGeneration_ || active == s_.activeRequests_.end() ||
                    active->second != request.serial;
      }
      if (!cancelled && now < deadlines_[id]) continue;
      SendNotification(queue_, "$/cancelRequest", {{"id", id}});
      ClangdReply reply = ReplyFor(request);
      reply.stale = cancelled;
      if (!cancelled) reply.error = "Symbol request timed out";
      s_.PublishReply(std::move(reply));
      ended.push_back(id);
    }
    // Erased after the loop, since Forget would invalidate the iterator over `pendingSymbols_`.
    for (uint64_t id : ended) Forget(id);
  }

  void SendQueuedSymbols() {
    std::deque<ClangdRequest> taken;
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      if (pendingSymbols_.size() >= ClangdSession::kMaxRequests) return;
      // Takes the whole queue at once, so that messages are built without holding the mutex and
      // new requests can be queued meanwhile.
      taken.swap(s_.queuedRequests_);
    }
    for (ClangdRequest& request : taken) {
      const auto server = serverDocuments_.find(request.documentKey);
      // An edit may have arrived since the documents were synchronised. The offset would then be
      // converted against another text, so the request is answered as stale and never sent.
      if (request.generation != s_.RequestGeneration() || server == serverDocuments_.end() ||
          server->second.document.revision != request.revision) {
        ClangdReply reply = ReplyFor(request);
        reply.stale = true;
        s_.PublishReply(std::move(reply));
        continue;
      }
      nlohmann::json params = {{"textDocument", {{"uri", PathToFileUri(server->second.document.path)}}},
                               {"position", OffsetToLspPosition(server->second.document.text, request.offset)}};
      if (request.method == "references") params["context"] = {{"includeDeclaration", true}};
      if (request.method == "rename") params["newName"] = request.newName;
      const uint64_t id = nextId_++;
      const std::string method = "textDocument/" + request.method;
      // From here on `request` is moved from; the method and parameters had to be read before.
      pendingSymbols_[id] = std::move(request);
      deadlines_[id] = g_clock.load()() + kSymbolTimeoutNs;
      SendLspMessage(queue_, {{"id", id}, {"method", method}, {"params", std::move(params)}});
    }
  }

  void SymbolResponse(uint64_t id, const nlohmann::json& message) {
    const ClangdRequest request = std::move(pendingSymbols_[id]);
    Forget(id);
    ClangdReply reply = ReplyFor(request);
    // Unlike in the other handlers, an exception here becomes the error of this one reply and the
    // session goes on.
    try {
      if (request.generation != s_.RequestGeneration()) {
        reply.stale = true;
      } else if (message.contains("error")) {
        const nlohmann::json& error = message["error"];
        reply.error = error.is_object() && error.contains("message") && error["message"].is_string()
                          ? error["message"].get<std::string>()
                          : std::string("Symbol request failed");
      } else {
        const auto server = serverDocuments_.find(request.documentKey);
        Check(server != serverDocuments_.end(), "Source document closed");
        // Targets in open documents are resolved against the text the server was given, unsaved
        // edits included, rather than the file on disk. That is the text its positions refer to.
        std::map<std::string, ClangdFile> open;
        for (const auto& [key, doc] : serverDocuments_) {
          open[key] = {doc.document.path, doc.document.text, key, doc.document.revision, doc.version};
        }
        reply = ParseSymbolResponse(request, message.at("result"), server->second.document.path, config_.workspaceRoot,
                                    [&open](const std::string& path) { return ReadSymbolTarget(open, path); });
      }
    } catch (const std::exception& e) {
      reply.error = e.what();
      reply.locations.clear();
      reply.edits.clear();
    }
    s_.PublishReply(std::move(reply));
  }

  void InitializeResponse(const nlohmann::json& message) {
    Check(!message.contains("error"), "clangd initialization failed");
    const nlohmann::json& capabilities = message.at("result").at("capabilities");
    // Under LSP an absent encoding means UTF-16. Any other would shift columns on lines with
    // non-ASCII text.
    Check(capabilities.value("positionEncoding", std::string("utf-16")) == "utf-16", "unsupported clangd position encoding");
    // The server's token types arrive as indexes into this list, so its order must be kept.
    legend_ = capabilities.at("semanticTokensProvider").at("legend").at("tokenTypes").get<std::vector<std::string>>();
    SendNotification(queue_, "initialized", nlohmann::json::object());
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      s_.ready_ = true;
      s_.status_ = s_.analyzing_.empty() ? "clangd: ready" : "clangd: analyzing";
    }
    // Set once "initialized" is queued: the loop sends documents and queries only afterwards,
    // which gives the order the protocol demands.
    initialized_ = true;
  }

  void SynchroniseDocuments() {
    {
      std::lock_guard<std::mutex> lock(s_.mutex_);
      // Copies the documents only when their generation moved, so idle turns do not copy every
      // text.
      if (s_.documentGeneration_ != seenGeneration_) snapshot_ = s_.documents_;
      seenGeneration_ = s_.documentGeneration_;
    }
    for (auto it = serverDocuments_.begin(); it != serverDocuments_.end();) {
      const auto now = snapshot_.find(it->first);
      // A changed path means a different URI. The old one is closed here, and the loop below opens
      // the document again as version 1 under the new one.
      if (now != snapshot_.end() && now->second.path == it->second.document.path) {
        ++it;
        continue;
      }
      SendNotification(queue_, "textDocument/didClose", {{"textDocument", {{"uri", PathToFileUri(it->second.document.path)}}}});
      Forget(it->second.lastSemanticId);
      it = serverDocuments_.erase(it);
    }
    for (const auto& [key, doc] : snapshot_) {
      auto found = serverDocuments_.find(key);
      if (found != serverDocuments_.end() && found->second.document.revision == doc.revision &&
          !found->second.refreshRequested) {
        continue;
      }
      const std::string uri = PathToFileUri(doc.path);
      ServerDocument& server = serverDocuments_[key];
      // A newer token request replaces the last one. It is forgotten as well as cancelled, so an
      // answer that still arrives is ignored and its deadline can no longer end the session.
      if (server.lastSemanticId != 0) {
        SendNotification(queue_, "$/cancelRequest", {{"id", server.lastSemanticId}});
        Forget(server.lastSemanticId);
      }
      if (server.version == 0) {
        server.version = 1;
        SendNotification(queue_, "textDocument/didOpen",
                         {{"textDocument", {{"uri", uri}, {"languageId", LanguageIdOf(doc.path)}, {"version", 1}, {"text", doc.text}}}});
      } else if (server.document.revision != doc.revision) {
        ++server.version;
        SendNotification(queue_, "textDocument/didChange",
                         {{"textDocument", {{"uri", uri}, {"version", server.version}}},
                          {"contentChanges", nlohmann::json::array({{{"text", doc.text}}})}});
      }
      server.document = doc;
      server.refreshRequested = false;
      SendSemanticRequest(server);
    }
  }

  // Sends up to four pieces of at most 65536 bytes a turn. A frame of 150000 bytes goes out as
  // 65536, 65536 and 18928, with `frontOffset` marking what has been sent.
  void Write(ProcessService& processes) {
    for (int i = 0; i < 4 && !queue_.frames.empty(); ++i) {
      const std::string& front = queue_.frames.front();
      const std::size_t count = std::min<std::size_t>(65536, front.size() - queue_.frontOffset);
      // When a piece is not accepted, nothing is counted as sent and the same bytes are offered
      // again next turn.
      if (!processes.Write(id_, front.substr(queue_.frontOffset, count))) return;
      queue_.queuedBytes -= count;
      queue_.frontOffset += count;
      if (queue_.frontOffset == front.size()) {
        queue_.frames.pop_front();
        queue_.frontOffset = 0;
      }
    }
  }

  ClangdSession& s_;
  Config config_;
  uint64_t id_ = 0, generation_ = 0;
  std::string received_;
  std::string error_;
  LspSendQueue queue_;
  std::map<std::string, ServerDocument> serverDocuments_;
  std::map<std::string, ClangdDocument> snapshot_;
  uint64_t seenGeneration_ = UINT64_MAX;
  std::vector<std::string> legend_;
  std::map<uint64_t, ClangdDocument> pendingSemantic_;
  std::map<uint64_t, ClangdRequest> pendingSymbols_;
  std::map<uint64_t, int64_t> deadlines_;
  uint64_t nextId_ = 2;
  bool initialized_ = false;
  int64_t initializeSentAt_ = 0;
};

void ClangdSession::Run(Config config) { Thread(*this, std::move(config)).Run(); }

// ---- Progress and symbol targets ---------------------------------------------------------

void UpdateProgress(std::map<std::string, ProgressItem>& progress, const nlohmann::json& params) {
  // Progress is only informative, so a malformed notification is ignored instead of ending the
  // session. HandleMessage calls this with the session's mutex held.
  if (!params.is_object() || !params.contains("token") || !params.contains("value")) return;
  const nlohmann::json& token = params["token"];
  const nlohmann::json& value = params["value"];
  if (!(token.is_string() || token.is_number_integer()) || !value.is_object()) return;
  // The dumped form keeps the quotes of a string, so the token "1" and the number 1 remain
  // separate items.
  const std::string key = token.dump();
  if (key.size() > 512) return;
  if (!value.contains("kind") || !value["kind"].is_string()) return;
  const std::string kind = value["kind"];
  ProgressItem* item = nullptr;
  if (kind == "end") {
    progress.erase(key);
    return;
  }
  if (kind == "begin") {
    if (!value.contains("title") || !value["title"].is_string()) return;
    // At most 64 items at a time, though a token already listed may begin again. Reports for a
    // refused token find no item and are ignored.
    if (!progress.count(key) && progress.size() >= 64) return;
    progress[key] = ProgressItem{"clangd-index:" + key, value["title"].get<std::string>().substr(0, 1024), "", 0, false, false};
    item = &progress[key];
  } else if (kind == "report") {
    const auto found = progress.find(key);
    if (found == progress.end()) return;
    item = &found->second;
  } else {
    return;
  }
  // A report without a message or percentage leaves the earlier value standing.
  if (value.contains("message") && value["message"].is_string()) item->message = value["message"].get<std::string>().substr(0, 1024);
  if (value.contains("percentage") && value["percentage"].is_number()) {
    const double p = value["percentage"].get<double>();
    // Clamping would let a NaN through. Finite values are limited, so 140 becomes 100.
    if (std::isfinite(p)) {
      item->percentage = std::clamp(p, 0.0, 100.0);
      item->hasPercentage = true;
    }
  }
}

// Returns the text in which a symbol's position is to be found: the open document if there is one
// for this path, otherwise the file on disk with an empty key and zero revision and version.
ClangdFile ReadSymbolTarget(const std::map<std::string, ClangdFile>& openDocuments, const std::string& path) {
  for (const auto& [key, file] : openDocuments) {
    if (file.path == path) return {path, file.text, key, file.revision, file.version};
  }
  struct stat st {};
  Check(::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "Symbol target is not a regular file");
  Check(st.st_size <= 1048576, "Symbol target exceeds file limit");
  // Non-blocking, so a FIFO swapped in after the check cannot stall the session thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  Check(fd >= 0, "Cannot read symbol target");
  struct stat opened {};
  // Looks at the descriptor again, because the path may have come to name something else since the
  // first check.
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  std::string content;
  bool ended = false;
  char chunk[8192];
  // The size is checked again while reading, as the file may have grown. Exactly 1048576 bytes
  // still allow the read that finds the end; one byte more stops the loop with `ended` false.
  while (regular && content.size() <= 1048576) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked after the close, so that a rejected file does not leave its descriptor open. A read
  // error leaves `ended` false, so a partial text is not returned as the whole file.
  Check(regular && ended && content.size() <= 1048576 && content.find('\0') == std::string::npos,
        "Invalid or oversized symbol target");
  return {path, std::move(content), {}, 0, 0};
}

}  // namespace drelk
