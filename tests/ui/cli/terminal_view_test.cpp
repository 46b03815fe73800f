// The terminal view: log lines exact on the output stream, the progress bar
// only on a terminal, prompts and the key given on the command line.
#include <gtest/gtest.h>

#include <sstream>

#include "ui/cli/terminal_view.h"

namespace tirlo::test {
namespace {

// Joins a view to string streams so that a test can feed its input and read both outputs. The one
// terminal flag fills two fields of the view's stream settings, so a test is either wholly on a
// terminal or not at all.
struct ViewFixture {
  explicit ViewFixture(bool terminal, std::string input = {}, std::optional<std::string> key = {})
      : In(std::move(input)), View({In, Out, Err, terminal, terminal, false}, std::move(key)) {}
  // The streams must stay declared above View. Members are built in this order, and the view is
  // given the streams on construction and uses them until it is destroyed.
  std::istringstream In;
  std::ostringstream Out, Err;
  TTerminalView View;
};

TEST(TerminalView, LogLinesGoOutExactlyAndTheBarOnlyToATerminal) {
  for (bool terminal : {false, true}) {
    ViewFixture f(terminal);
    f.View.AddLogLine("Writing firmware...");
    f.View.SetProgressRange(0, 57088);
    // Since 57088 is 3568 times 16, the loop lands exactly on the end and makes 3569 calls, far
    // more than the bar may be redrawn.
    for (int p = 0; p <= 57088; p += 16) f.View.SetProgressPosition(p);
    // Clearing the log must not touch what is already written: the line from before it is still
    // expected in the output.
    f.View.ClearLog();
    f.View.AddLogLine("Flash successfully written.");
    EXPECT_EQ(f.Out.str(), "Writing firmware...\nFlash successfully written.\n");
    if (!terminal) {
      EXPECT_EQ(f.Err.str(), "");
      continue;
    }
    // Redrawn once per percent, ending on its own line.
    std::string err = f.Err.str();
    EXPECT_NE(err.find("] 50%"), std::string::npos);
    EXPECT_NE(err.find("########################################] 100%\n"), std::string::npos);
    // Percentages 0 to 100 are 101 different values, which limits the number of redraws.
    EXPECT_LE(std::count(err.begin(), err.end(), '\r'), 101);
  }
}

// The bar stands at 30% with its line still open. The log line goes to the other stream, so the
// view has to end the bar's line on the error stream itself.
TEST(TerminalView, UnfinishedBarEndsBeforeTheNextLine) {
  ViewFixture f(true);
  f.View.SetProgressRange(0, 100);
  f.View.SetProgressPosition(30);
  f.View.AddLogLine("Device disconnected.");
  EXPECT_EQ(f.Err.str().back(), '\n');
  EXPECT_EQ(f.Out.str(), "Device disconnected.\n");
}

TEST(TerminalView, SecretComesFromTheCommandLineOrTheTerminalOnly) {
  ViewFixture given(false, "", std::string("1-2-3-4-5-6-7-8"));
  EXPECT_EQ(given.View.AskSecret("Device is locked", "Please enter device key to unlock:"), "1-2-3-4-5-6-7-8");
  EXPECT_EQ(given.Err.str(), "");

  // A key is waiting in the input, yet without a terminal it is not taken and the answer is empty.
  ViewFixture noTerminal(false, "1-2-3-4-5-6-7-8\n");
  EXPECT_EQ(noTerminal.View.AskSecret("t", "p"), std::nullopt);

  // Both characters of the line ending must be stripped, or the key would carry a stray carriage
  // return. What was typed is not echoed on either stream.
  ViewFixture typed(true, "9-8-7-6-5-4-3-2\r\n");
  EXPECT_EQ(typed.View.AskSecret("Device is locked", "Please enter device key to unlock:"), "9-8-7-6-5-4-3-2");
  EXPECT_EQ(typed.Out.str(), "");
  EXPECT_EQ(typed.Err.str().find("9-8-7"), std::string::npos);

  // The end of the input counts as no answer, not as an empty key.
  ViewFixture endOfInput(true, "");
  EXPECT_EQ(endOfInput.View.AskSecret("t", "p"), std::nullopt);
}

// Upper and lower case both count, but the whole word has to match, so "yep" is a no. An empty
// line and the end of the input also refuse.
TEST(TerminalView, ConfirmTakesOnlyYes) {
  const std::pair<const char*, bool> cases[] = {{"y\n", true}, {"YES\n", true}, {"n\n", false}, {"\n", false},
                                                {"yep\n", false}, {"", false}};
  for (auto [input, expected] : cases) {
    ViewFixture f(true, input);
    EXPECT_EQ(f.View.Confirm("Update?"), expected) << input;
  }
  // Without a terminal even a waiting "y" does not confirm.
  ViewFixture noTerminal(false, "y\n");
  EXPECT_FALSE(noTerminal.View.Confirm("Update?"));
}

}  // namespace
}  // namespace tirlo::test
