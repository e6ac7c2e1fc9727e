#include "accessibility/write_check.h"

#include <gtest/gtest.h>

#include "accessibility/simulated/simulated_platform.h"
#include "tests/support/simulated_fixture.h"

namespace addressbridge {
namespace {

TEST(WriteCheckTest, WhatTheFieldHoldsAgainstWhatWasWritten) {
  struct Case {
    const char* name;
    std::string written;
    std::string held;
    bool holds;
  };
  // clang-format off
  const Case cases[] = {
      {"the same text", "https://example.com/", "https://example.com/", true},
      {"both empty", "", "", true},
      {"precomposed written, decomposed held", "caf\u00E9", "cafe\u0301", true},
      {"marks in another canonical order", "q\u0323\u0307", "q\u0307\u0323", true},
      {"another text", "https://example.com/", "https://other.org/", false},
      {"left unchanged and empty", "https://example.com/", "", false},
      {"a suggestion appended", "example.com", "example.com/account", false},
      {"cut short", "example.com/account", "example.com", false},
      {"compatibility equivalent only", "\uFB01le", "file", false},
      {"line feed kept as a space", "a\nb", "a b", true},
      {"tab and CR LF kept as spaces", "a\tb\r\nc", "a b  c", true},
      {"other control characters replaced", "a\x01" "b\x7F" "c", "a\uFFFDb\uFFFDc", true},
      {"other control characters dropped instead", "a\x01" "b", "ab", false},
      {"single-line form, composed differently", "caf\u00E9\nx", "cafe\u0301 x", true},
      {"line feed dropped instead", "a\nb", "ab", false},
      {"spaces where none were written", "a b", "a  b", false},
      {"line feed left in a field that shows it", "a\nb", "a\nb", true},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(fieldHoldsWrittenText(c.written, c.held), c.holds) << c.name;
}

TEST(WriteCheckTest, SingleLineFormKeepsEverythingButControlCharacters) {
  // clang-format off
  EXPECT_EQ(singleLineForm("a\tb\nc\rd\x1B" "e\x7F" "f"), "a b c d\uFFFD" "e\uFFFD" "f");
  EXPECT_EQ(singleLineForm("a\tb\nc\r\nd"), "a b c  d");
  EXPECT_EQ(singleLineForm(std::string("x\x01y\x7fz\0w", 7)), "x\uFFFDy\uFFFDz\uFFFDw");
  EXPECT_EQ(singleLineForm("https://ü.example/中?q=😀"), "https://ü.example/中?q=😀");
  EXPECT_EQ(singleLineForm("中文 👍🏽 é"), "中文 👍🏽 é");
  // C1 controls are controls; U+0085 (next line) is a line break. Their
  // neighbours in the Latin-1 block are kept.
  EXPECT_EQ(singleLineForm("a\u0080b\u009Fc\u0085d\u00A0e\u00FF"), "a\uFFFDb\uFFFDc d\u00A0e\u00FF");
  // A removed character never joins its neighbours into a scheme.
  EXPECT_EQ(singleLineForm(std::string("java\0script:alert(1)", 20)), "java\uFFFDscript:alert(1)");
  // clang-format on
}

class ConfirmWriteTest : public test_support::SimulatedTest {
 protected:
  void SetUp() override {
    sim.setAttribute("field", "AXRole", std::string("AXTextField"));
    sim.setAttribute("field", "AXValue", std::string("held"));
  }
  AXError confirm(std::string_view written, AXError setResult) {
    Ref<Element> field = sim.handle("field");
    return confirmWrite(sim, *field, "AXValue", written, setResult);
  }
};

TEST_F(ConfirmWriteTest, AWriteCountsOnlyWhenTheFieldReadsBackAsTheText) {
  EXPECT_EQ(confirm("held", axErrorSuccess), axErrorSuccess);
  EXPECT_EQ(confirm("written", axErrorSuccess), axErrorCannotComplete);
  // An application that answered too late may have carried the write out.
  EXPECT_EQ(confirm("held", axErrorCannotComplete), axErrorSuccess);
  EXPECT_EQ(confirm("written", axErrorCannotComplete), axErrorCannotComplete);
  EXPECT_EQ(sim.readsOf("AXValue"), 4);
}

TEST_F(ConfirmWriteTest, OtherFailuresAreAnsweredWithoutARead) {
  for (AXError failure : {axErrorFailure, axErrorIllegalArgument, axErrorInvalidUIElement, axErrorAttributeUnsupported,
                          axErrorAPIDisabled}) {
    EXPECT_EQ(confirm("held", failure), failure);
  }
  EXPECT_EQ(sim.readsOf("AXValue"), 0);
}

TEST_F(ConfirmWriteTest, AFieldThatCannotBeReadBackIsNotConfirmed) {
  sim.failRead("field", "AXValue", {axErrorCannotComplete, false});
  EXPECT_EQ(confirm("held", axErrorSuccess), axErrorCannotComplete);
  // A failed read that leaves the right text behind still does not count.
  sim.failRead("field", "AXValue", {axErrorFailure, true});
  EXPECT_EQ(confirm("held", axErrorSuccess), axErrorCannotComplete);
  sim.failRead("field", "AXValue", {axErrorSuccess, false});  // success without a value
  EXPECT_EQ(confirm("held", axErrorSuccess), axErrorCannotComplete);
}

TEST_F(ConfirmWriteTest, AValueOfAnotherKindIsNotTheText) {
  sim.setAttribute("field", "AXValue", true);
  EXPECT_EQ(confirm("held", axErrorSuccess), axErrorCannotComplete);
  sim.setAttribute("field", "AXValue", simulated::OtherSpec{});
  EXPECT_EQ(confirm("held", axErrorSuccess), axErrorCannotComplete);
}

}  // namespace
}  // namespace addressbridge
