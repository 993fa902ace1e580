#include "outbound/control_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/text.h"

namespace vardmol {
namespace {

ControlStatement Aka(int line, const std::string& address, const std::string& flavour) {
  ControlStatement s;
  s.line = line;
  s.kind = StatementKind::kAka;
  s.text = Text(address + " " + flavour);
  // Upper-cased, as the reader gives them.
  s.first = UpperText(Text(address));
  s.second = UpperText(Text(flavour));
  return s;
}

ControlStatement Keyword(int line, StatementKind kind, const std::string& text) {
  ControlStatement s;
  s.line = line;
  s.kind = kind;
  s.text = Text(text);
  s.first = Text(text.substr(0, text.find(' ')));
  if (text.find(' ') != std::string::npos) s.second = Text(text.substr(text.find(' ') + 1));
  return s;
}

std::vector<std::string> Messages(const std::vector<LineProblem>& problems) {
  std::vector<std::string> out;
  for (const LineProblem& p : problems) out.push_back(std::to_string(p.line) + ": " + p.message);
  return out;
}

// The first line of every address and flavour is remembered however many
// lines come between: the table that holds them grows many times here.
TEST(ControlChecker, SameAddressAndFlavourFoundAmongManyLines) {
  ControlChecker checker(".HID");
  checker.Add(Keyword(1, StatementKind::kGroup, "GROUP *"));
  int line = 2;
  for (int net = 1; net <= 50; ++net) {
    for (int node = 1; node <= 200; ++node)
      checker.Add(Aka(line++, "2:" + std::to_string(net) + "/" + std::to_string(node), ".HLO"));
  }
  // Written otherwise, the same systems: leading zeros, point 0, a domain.
  checker.Add(Aka(line++, "2:001/001", ".HLO"));
  checker.Add(Aka(line++, "2:50/200.0@fidonet", ".hlo"));
  // Not the same: another flavour (a problem of its own), a point, another
  // zone.
  checker.Add(Aka(line++, "2:1/1", ".CLO"));
  checker.Add(Aka(line++, "2:1/1.1", ".HLO"));
  checker.Add(Aka(line++, "3:1/1", ".HLO"));
  checker.Add(Keyword(line, StatementKind::kEnd, "END"));
  EXPECT_EQ(
      Messages(checker.Finish()),
      (std::vector<std::string>{"10002: 2:001/001 .HLO: same address and flavour as line 2",
                                "10003: 2:50/200.0@fidonet .hlo: same address and flavour "
                                "as line 10001",
                                "10004: 2:1/1 .CLO: .HLO of line 2 owns .002/00010001.hid; "
                                ".CLO would share it (a hidden flow file keeps one flavour)"}));
}

// One system given two flavours is named with both lines and the hidden
// file they would share, whichever way its address is written; the same
// flavour again is only a repeat, another zone or a point another system.
TEST(ControlChecker, ASecondFlavourOfASystemNamesBothLines) {
  ControlChecker checker(".HID", ParseAddress(Text("2:200/1"), false), Text("/out"));
  checker.Add(Keyword(1, StatementKind::kGroup, "GROUP *"));
  checker.Add(Aka(2, "2:200/17", ".HLO"));
  checker.Add(Aka(3, "2:200/17.0@fidonet", ".FLO"));
  checker.Add(Aka(4, "2:200/17", ".hlo"));
  checker.Add(Aka(5, "1:200/17", ".FLO"));
  checker.Add(Aka(6, "2:200/17.3", ".FLO"));
  checker.Add(Aka(7, "1:200/17", ".CLO"));
  checker.Add(Keyword(8, StatementKind::kEnd, "END"));
  const std::string why = " would share it (a hidden flow file keeps one flavour)";
  EXPECT_EQ(Messages(checker.Finish()),
            (std::vector<std::string>{
                "3: 2:200/17.0@fidonet .FLO: .HLO of line 2 owns /out/00c80011.hid; .FLO" + why,
                "4: 2:200/17 .hlo: same address and flavour as line 2",
                "7: 1:200/17 .CLO: .FLO of line 5 owns /out.001/00c80011.hid; .CLO" + why}));
}

// Problems come in line order, a group's missing END at its GROUP line.
TEST(ControlChecker, ProblemsInLineOrder) {
  ControlChecker checker(".HID");
  checker.Add(Keyword(1, StatementKind::kGroup, "GROUP 2:200/*"));
  checker.Add(Aka(2, "2:200/1", ".HL0"));
  checker.Add(Keyword(3, StatementKind::kGroup, "GROUP 2:201/*"));
  ControlStatement cut;
  cut.line = 4;
  cut.cut = true;
  cut.kind = StatementKind::kCutEmpty;
  checker.Add(cut);
  EXPECT_EQ(Messages(checker.Finish()),
            (std::vector<std::string>{
                "1: GROUP 2:200/*: no END before line 3",
                "2: 2:200/1 .HL0: .HL0 is not a flavour of the mailer (.FLO .CLO .DLO .HLO .ILO), "
                "did you mean .HLO?",
                "3: GROUP 2:201/*: no END", "4: line longer than 255 characters, cut"}));
}

}  // namespace
}  // namespace vardmol
