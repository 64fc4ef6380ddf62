#pragma once
// Headless Chromium driven through its DevTools protocol over a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on file
// descriptors 3 and 4), so no port is opened and no driver is needed.
//
//   DevToolsBrowser browser;
//   browser.open("file:///tmp/docs/index.html");
//   std::string title = browser.evaluate("document.title");

#include <string>
#include <string_view>

namespace testing_support {

class DevToolsBrowser {
 public:
  // Starts the browser with one page of the given viewport; throws when it cannot.
  DevToolsBrowser(int width = 1280, int height = 900);
  ~DevToolsBrowser();
  DevToolsBrowser(const DevToolsBrowser&) = delete;
  DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

  // Loads the address and waits until the page's script marks it ready.
  void open(const std::string& url);
  // Loads it with scripts off, until the document and its images are loaded.
  void openWithoutScripts(const std::string& url);
  void setViewport(int width, int height);
  void setColorScheme(std::string_view scheme);  // "light" or "dark"

  // The expression's value as JSON text (strings quoted); throws on an exception in the page.
  std::string evaluateJSON(const std::string& expression);
  // The same for an expression whose value is a string, unquoted.
  std::string evaluate(const std::string& expression);

  void moveMouse(double x, double y);
  void click(double x, double y);
  // A key by its DOM name ("Tab", "ArrowLeft", "Enter").
  void press(std::string_view key);

  // A PNG of the whole page.
  std::string screenshot();

 private:
  std::string call(const std::string& method, const std::string& params);
  std::string send(const std::string& method, const std::string& params, bool onPage);
  std::string readMessage();
  void waitFor(const std::string& expression);

  int m_pid = -1;
  int m_toBrowser = -1;
  int m_fromBrowser = -1;
  int m_nextID = 1;
  std::string m_buffer;
  std::string m_session;
  std::string m_profileDir;
};

}  // namespace testing_support
