/*
 * Drives a headless Chromium over two pipes, writing DevTools Protocol commands as JSON and
 * blocking until each is answered. The constructor starts the browser, attaches to its page and
 * keeps the session that later page commands carry. Every command passes through send, which
 * numbers it and drops whatever arrives before the answer with that number, so one object can
 * serve only one caller at a time. Page loads are awaited by evaluating an expression repeatedly
 * until it is true. Failures are thrown as std::runtime_error, and the destructor stops the
 * process before it deletes the profile folder.
 */
#include "tests/page/devtools_browser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <nettle/base64.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tallyglow/export/json_text.h"

// POSIX leaves this declaration to the program. Passing it on gives the browser the test's own
// environment.
extern char** environ;

namespace testing_support {
namespace {

using exporter::jsonString;

// Limits each wait for more bytes, not the whole answer: any event that arrives starts the time
// again.
constexpr int kReplyTimeoutMs = 30000;
// Limits the whole of one waitFor, however many evaluations it takes.
constexpr auto kReadyTimeout = std::chrono::seconds(20);

std::string decodeBase64(std::string_view text) {
  base64_decode_ctx context;
  base64_decode_init(&context);
  // Room for the largest possible result; length goes in as that room and comes back as the bytes
  // written. For "QUI=" the room is 3 bytes and the result "AB" takes 2, hence the resize at the
  // end.
  std::string bytes(BASE64_DECODE_LENGTH(text.size()), '\0');
  size_t length = bytes.size();
  // The update fails on a character outside the alphabet, and the final step fails when the text
  // stops in the middle of a group.
  if (base64_decode_update(&context, &length, reinterpret_cast<uint8_t*>(bytes.data()), text.size(), text.data()) != 1 ||
      base64_decode_final(&context) != 1) {
    throw std::runtime_error("screenshot is not base64");
  }
  bytes.resize(length);
  return bytes;
}

struct KeyCode {
  std::string_view key;
  int code;
};
// Only these keys can be pressed. For each of them the protocol's "key" and "code" are the same
// word, which lets press send one string for both.
constexpr KeyCode kKeys[] = {{"Tab", 9},      {"Enter", 13},      {"Escape", 27},
                             {"End", 35},     {"Home", 36},       {"ArrowLeft", 37},
                             {"ArrowUp", 38}, {"ArrowRight", 39}, {"ArrowDown", 40}};

}  // namespace

DevToolsBrowser::DevToolsBrowser(int width, int height) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/tallyglow-chromium-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_profileDir = pattern;
  int toBrowser[2];
  int fromBrowser[2];
  // Close-on-exec keeps these four descriptors out of the browser. If it inherited the write end
  // of its own input, it would never see that input end.
  if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes answers to
  // 4. The copies made by dup2 do not carry the close-on-exec flag.
  posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
  posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // These strings own the text that argv points to, so they must live until the spawn call has
  // returned. The blank page at the end gives the constructor a page to attach to.
  const std::vector<std::string> args = {"chromium",
                                         "--headless",
                                         "--no-sandbox",  // tests run as root
                                         "--disable-gpu",
                                         "--disable-dev-shm-usage",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--hide-scrollbars",
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + m_profileDir,
                                         "about:blank"};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Searches PATH for the program and returns an error number instead of setting errno.
  const int spawned = ::posix_spawnp(&m_pid, "chromium", &actions, nullptr, argv.data(), environ);
  // The child's pipe ends are closed next. While this process held the write end of the answers, a
  // read could not report that the browser had gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toBrowser[0]);
  ::close(fromBrowser[1]);
  m_toBrowser = toBrowser[1];
  m_fromBrowser = fromBrowser[0];
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("chromium could not be started (is it installed? make deps installs it)");
  }
  ::signal(SIGPIPE, SIG_IGN);

  // With SIGPIPE ignored, a write to a browser that has died returns an error that send can throw,
  // where the signal would end the test program. This first command also waits for the browser to
  // start.
  const std::string targets = call("Target.getTargets", "{}");
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(targets);
  std::string targetID;
  for (simdjson::dom::element info : root["targetInfos"].get_array()) {
    if (std::string_view(info["type"].get_string()) == "page") {
      // Copied into a string because the parser is used again below, which invalidates views into
      // the earlier document.
      targetID = std::string(std::string_view(info["targetId"].get_string()));
      break;
    }
  }
  if (targetID.empty()) throw std::runtime_error("chromium has no page");
  // "flatten" lets page commands use the same pipes, told apart by their sessionId.
  const std::string attached = call(
      "Target.attachToTarget", fmt::format("{{\"targetId\":{},\"flatten\":true}}", jsonString(targetID)));
  m_session = std::string(std::string_view(parser.parse(attached)["sessionId"].get_string()));
  // Needs m_session, so it cannot come before the attach.
  send("Page.enable", "{}", true);
  setViewport(width, height);
}

DevToolsBrowser::~DevToolsBrowser() {
  if (m_toBrowser >= 0) ::close(m_toBrowser);
  if (m_fromBrowser >= 0) ::close(m_fromBrowser);
  // The check matters because kill with -1 would signal every process it is allowed to.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the browser still runs; any other value ends the loop. After 100
    // pauses of 50 ms, about 5 seconds, the browser is killed and waited for, so no zombie is
    // left.
    for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (i == 99) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
      }
    }
  }
  // The form with an error code is used because an exception must not leave a destructor. The
  // browser is gone by now and writes nothing more into the folder.
  std::error_code ignored;
  std::filesystem::remove_all(m_profileDir, ignored);
}

// Messages end in a zero byte, but one read can bring half a message or several. With "{a}", a
// zero and "{b" in the buffer, it returns "{a}" and keeps "{b" for the next call.
std::string DevToolsBrowser::readMessage() {
  for (;;) {
    // The buffer is searched before waiting, since a message already held there may be the last to
    // come and poll would then time out.
    const size_t end = m_buffer.find('\0');
    if (end != std::string::npos) {
      std::string message = m_buffer.substr(0, end);
      m_buffer.erase(0, end + 1);
      return message;
    }
    pollfd fd{m_fromBrowser, POLLIN, 0};
    // Zero is a timeout and a negative value an error; both end the wait.
    if (::poll(&fd, 1, kReplyTimeoutMs) <= 0) throw std::runtime_error("chromium did not answer");
    char chunk[65536];
    const ssize_t got = ::read(m_fromBrowser, chunk, sizeof chunk);
    if (got <= 0) throw std::runtime_error("chromium closed the pipe");
    m_buffer.append(chunk, static_cast<size_t>(got));
  }
}

// Returns the "result" part of the answer as JSON text. params goes into the message as it stands
// and must already be valid JSON, while the method is quoted here.
std::string DevToolsBrowser::send(const std::string& method, const std::string& params, bool onPage) {
  const int id = m_nextID++;
  std::string message =
      fmt::format("{{\"id\":{},\"method\":{},\"params\":{}", id, jsonString(method), params);
  if (onPage) message += ",\"sessionId\":" + jsonString(m_session);
  message += "}";
  // Appended as a character, because += with the literal "\0" would add nothing.
  message.push_back('\0');
  // A pipe may take only part of a long message, so the rest is sent from where the last write
  // stopped.
  for (size_t written = 0; written < message.size();) {
    const ssize_t n = ::write(m_toBrowser, message.data() + written, message.size() - written);
    if (n <= 0) throw std::runtime_error("cannot write to chromium");
    written += static_cast<size_t>(n);
  }
  simdjson::dom::parser parser;
  for (;;) {
    const std::string reply = readMessage();
    simdjson::dom::element root = parser.parse(reply);
    int64_t replyID = 0;
    // Events carry no id, so reading one fails and the loop goes on to the next message.
    if (root["id"].get_int64().get(replyID) != simdjson::SUCCESS || replyID != id) continue;  // an event
    simdjson::dom::element error;
    if (root["error"].get(error) == simdjson::SUCCESS) {
      throw std::runtime_error(method + " failed: " + simdjson::to_string(error));
    }
    // Turned into text because the element belongs to the parser, which ends with this function.
    return simdjson::to_string(root["result"]);
  }
}

// For commands to the browser itself, which carry no session; the constructor needs it before
// there is one.
std::string DevToolsBrowser::call(const std::string& method, const std::string& params) {
  return send(method, params, false);
}

// A scale factor of 1 makes one CSS pixel one pixel of the screenshot.
void DevToolsBrowser::setViewport(int width, int height) {
  send("Emulation.setDeviceMetricsOverride",
       fmt::format("{{\"width\":{},\"height\":{},\"deviceScaleFactor\":1,\"mobile\":false}}", width, height),
       true);
}

void DevToolsBrowser::setColorScheme(std::string_view scheme) {
  send("Emulation.setEmulatedMedia",
       fmt::format("{{\"features\":[{{\"name\":\"prefers-color-scheme\",\"value\":{}}}]}}",
                   jsonString(scheme)),
       true);
}

// Returns the value as JSON text, so a string keeps its quotes. A promise is awaited and its
// outcome returned.
std::string DevToolsBrowser::evaluateJSON(const std::string& expression) {
  const std::string reply =
      send("Runtime.evaluate",
           fmt::format("{{\"expression\":{},\"returnByValue\":true,\"awaitPromise\":true}}",
                       jsonString(expression)),
           true);
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(reply);
  simdjson::dom::element details;
  // An exception in the page arrives in a successful answer, so the error check in send does not
  // catch it.
  if (root["exceptionDetails"].get(details) == simdjson::SUCCESS) {
    throw std::runtime_error("page threw on " + expression + ": " + simdjson::to_string(details));
  }
  simdjson::dom::element value;
  // An expression without a value has no "value" member. The word returned for it is not JSON, so
  // evaluate throws on it.
  if (root["result"]["value"].get(value) != simdjson::SUCCESS) return "undefined";
  return simdjson::to_string(value);
}

// For expressions that give a string: the JSON quotes and escapes are undone, and a number or null
// throws.
std::string DevToolsBrowser::evaluate(const std::string& expression) {
  const std::string json = evaluateJSON(expression);
  simdjson::dom::parser parser;
  std::string_view text;
  if (parser.parse(json).get_string().get(text) != simdjson::SUCCESS) {
    throw std::runtime_error(expression + " is not a string: " + json);
  }
  return std::string(text);
}

// Only the JSON value true ends the wait; 1 or the string "true" does not. The expression is
// evaluated at least once, and one that throws ends the wait at once.
void DevToolsBrowser::waitFor(const std::string& expression) {
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  while (evaluateJSON(expression) != "true") {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("timed out waiting for " + expression);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The page has to set data-ready="true" on its root element. One that does not runs into the
// timeout after 20 seconds.
void DevToolsBrowser::open(const std::string& url) {
  // The old document is marked, so that its readiness is not taken for the new one's.
  evaluateJSON("window.__leaving = true");
  send("Page.navigate", fmt::format("{{\"url\":{}}}", jsonString(url)), true);
  // A new document has a new window without the mark, so the first condition holds only once the
  // old one is gone.
  waitFor(
      "!window.__leaving && document.readyState === 'complete' && document.documentElement.dataset.ready === "
      "'true'");
}

// Waits on the address and not on data-ready, which a page's script could not set here. The url
// must be written as document.URL reports it, with a space as %20 for example. Scripts stay off
// for later pages too.
void DevToolsBrowser::openWithoutScripts(const std::string& url) {
  send("Emulation.setScriptExecutionDisabled", "{\"value\":true}", true);
  send("Page.navigate", fmt::format("{{\"url\":{}}}", jsonString(url)), true);
  // Evaluation from here still runs while the page's own scripts do not.
  waitFor("document.URL === " + jsonString(url) + " && document.readyState === 'complete'");
}

void DevToolsBrowser::moveMouse(double x, double y) {
  send("Input.dispatchMouseEvent", fmt::format("{{\"type\":\"mouseMoved\",\"x\":{},\"y\":{}}}", x, y), true);
}

// The pointer is moved there first, as a real mouse would be, so the page sees the hover before
// the press.
void DevToolsBrowser::click(double x, double y) {
  moveMouse(x, y);
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    send(
        "Input.dispatchMouseEvent",
        fmt::format("{{\"type\":\"{}\",\"x\":{},\"y\":{},\"button\":\"left\",\"clickCount\":1}}", type, x, y),
        true);
  }
}

void DevToolsBrowser::press(std::string_view key) {
  int code = 0;
  for (const KeyCode& known : kKeys) {
    if (known.key == key) code = known.code;
  }
  // Zero stands for a key missing from the table, and nothing has been sent by then.
  if (code == 0) throw std::runtime_error("no key code for " + std::string(key));
  for (const char* type : {"rawKeyDown", "keyUp"}) {
    send("Input.dispatchKeyEvent",
         fmt::format("{{\"type\":\"{}\",\"key\":{},\"code\":{},\"windowsVirtualKeyCode\":{}}}", type,
                     jsonString(key), jsonString(key), code),
         true);
  }
}

std::string DevToolsBrowser::screenshot() {
  const std::string reply =
      send("Page.captureScreenshot", "{\"format\":\"png\",\"captureBeyondViewport\":true}", true);
  simdjson::dom::parser parser;
  // A view into the parser's document, so the parser has to outlive the decoding. The result is
  // raw PNG bytes, which may contain zeros.
  std::string_view data = parser.parse(reply)["data"].get_string();
  return decodeBase64(data);
}

}  // namespace testing_support
