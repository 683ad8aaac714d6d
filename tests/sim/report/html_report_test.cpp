// The HTML page and the Chrome trace drawn from a boot report: what a board names is shown as text
// and never becomes markup, nothing is fetched, and every function, message and span of the report
// is drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "board/board_parser.h"
#include "board/default_board.h"
#include "boot/boot_report.h"
#include "boot/boot_session.h"
#include "report/html_report.h"
#include "report/html_writer.h"
#include "report/timeline_trace.h"

namespace sim::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

json DefaultBoardReport() {
  const BoardDescription board = ParseBoardText(DefaultBoardJson(), kDefaultBoardSource);
  BootResult result = RunBoot(board);
  return BuildBootReport(board, result);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

size_t CountFunctions(const json& functions) {
  size_t count = 0;
  for (const json& function : functions) count += 1 + CountFunctions(function.value("below", json::array()));
  return count;
}

TEST(HtmlEscape, EveryCharacterThatCanEndTextOrAnAttributeIsAnEntity) {
  const std::pair<const char*, const char*> cases[] = {
      {"<script>", "&lt;script&gt;"},       {"a & b", "a &amp; b"},   {"\"quoted\"", "&quot;quoted&quot;"},
      {"it's", "it&#39;s"},                 {"&lt;", "&amp;lt;"},     {"plain 0x1F", "plain 0x1F"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(HtmlEscape(text), escaped) << text;
}

// Strings from the board reach the page in its name, description, halt message, Setup labels and
// BMC data; each must stay text.
TEST(HtmlReportPage, WhatABoardNamesIsShownAndNeverRun) {
  json report = DefaultBoardReport();
  const std::string hostile = "<script>alert(1)</script>";
  report["board"] = hostile;
  report["description"] = "\"><img src=x onerror=alert(2)>";
  report["halt"] = {{"module", "BoardHooksPei"}, {"message", "</pre><script>alert(3)</script>"}};
  report["setup"]["Setup"]["labels"]["1339"] = "<b onmouseover=alert(4)>slot</b>";
  report["bmc"]["messages"][0]["data"] = "' onload='alert(5)";

  const std::string page = HtmlReportPage(report);
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  EXPECT_THAT(page, Not(HasSubstr("<b ")));
  EXPECT_THAT(page, Not(HasSubstr("' onload='")));
  EXPECT_THAT(page, HasSubstr("Board &lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page, HasSubstr("&lt;/pre&gt;&lt;script&gt;alert(3)&lt;/script&gt;"));
  EXPECT_THAT(page, HasSubstr("class=\"result-halt\""));
}

// Nothing may be fetched: a policy that forbids every request, and no reference that would make one.
TEST(HtmlReportPage, ThePageFetchesNothing) {
  const std::string page = HtmlReportPage(DefaultBoardReport());
  EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;none&#39;;"));
  for (const char* reference : {"src=", "href=", "url(", "@import", "<script", "<link"}) {
    EXPECT_THAT(page, Not(HasSubstr(reference))) << reference;
  }
}

TEST(HtmlReportPage, EveryFunctionSpanAndMessageOfTheReportIsDrawn) {
  const json report = DefaultBoardReport();
  const std::string page = HtmlReportPage(report);
  size_t functions = 0;
  for (const json& root : report["pci"]["tree"]) functions += CountFunctions(root["functions"]);
  EXPECT_EQ(Count(page, "class=\"pci-function\""), functions);
  EXPECT_EQ(Count(page, "class=\"bmc-mark\""), report["bmc"]["messages"].size());
  EXPECT_EQ(Count(page, "<tr class=\"bmc-message\">"), report["bmc"]["messages"].size());
  ASSERT_FALSE(report["time"]["spans"].empty());
  EXPECT_EQ(Count(page, "class=\"span "), report["time"]["spans"].size());
  // The changed registers of a quiesced function sit under it, before and after.
  EXPECT_THAT(page, HasSubstr("data-bdf=\"0000:00:1c.0\""));
  EXPECT_THAT(page, HasSubstr("<td>command</td><td>16</td><td>0x0147</td><td>0x0007</td>"));
  EXPECT_THAT(page, HasSubstr("switch port table &quot;DIPIGET$&quot; at offset 0x0400"));
  // Messages by what they do, with the times in one unit a column.
  EXPECT_THAT(page, HasSubstr("<td>Master Write-Read</td><td>0x06</td><td>0x52</td>"));
  EXPECT_THAT(page, ::testing::ContainsRegex("<td>[0-9]+</td><td>[0-9]+\\.[0-9]{3}</td><td>boot phase mark: early</td>"));
}

TEST(HtmlDiffPage, TheRowsThatDifferAreMarkedOnBothSides) {
  const json a = DefaultBoardReport();
  json b = a;
  b["tokens"]["126"] = 0x220010;
  b["bmc"]["messages"][1]["data"] = "0D 62 00 0F 00";
  const std::string page = HtmlDiffPage(a, b, DiffReports(a, b));
  EXPECT_THAT(page, HasSubstr("2 differences."));
  EXPECT_EQ(Count(page, "<tr class=\"differs\" data-member=\"tokens\" data-key=\"126\">"), 2u);
  EXPECT_EQ(Count(page, "<tr class=\"differs\" data-member=\"bmc.messages\" data-key=\"1\">"), 2u);
  EXPECT_EQ(Count(page, "<tr class=\"differs\" data-member="), 4u) << "nothing else marked";
}

// A device's name depends on the PCI ID database of the machine that wrote the report, not on the
// boot; a renamed device is no difference.
TEST(DiffReports, DeviceNamesFromThePciIdDatabaseAreNotCompared) {
  const json a = DefaultBoardReport();
  json b = a;
  json& root_port = b["pci"]["tree"][0]["functions"][0];
  root_port["name"] = "Some other name";
  ASSERT_TRUE(root_port.contains("below"));
  root_port["below"][0]["name"] = nullptr;
  EXPECT_TRUE(DiffReports(a, b).empty());
  root_port["id"] = "8086:0000";
  EXPECT_EQ(DiffReports(a, b).size(), 1u);
  // A DIMM taken out is a difference of what the board holds.
  json c = a;
  c["memory"]["dimms"][0]["present"] = false;
  ASSERT_EQ(DiffReports(a, c).size(), 1u);
  EXPECT_EQ(DiffReports(a, c)[0].member, "memory");
}

// Lists of different lengths are compared by the items only one side has, and an item is the same
// number however it is written (a report edited by hand may hold 10240.0 or -0).
TEST(DiffReports, ListsOfDifferentLengthsNameOnlyTheItemsOneSideLacks) {
  const json a = DefaultBoardReport();
  json b = a;
  b["smbios"]["deleted"] = json::array();
  for (const json& handle : a["smbios"]["deleted"]) b["smbios"]["deleted"].push_back(handle.get<double>());
  b["smbios"]["deleted"].push_back(0x0905);
  b["smbios"]["deleted"].push_back(-0.0);
  const std::vector<Difference> differences = DiffReports(a, b);
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].a, json::array());
  EXPECT_EQ(differences[0].b, json({0x0905, 0}));
}

// Reports written by older boardsims or edited by hand lack members; the page, the diff page and the
// trace draw what is there.
TEST(HtmlReportPage, AReportMissingMembersStillDraws) {
  const json sparse = {{"board", "old"}, {"halt", nullptr}, {"steps", json::array()}, {"simulator_errors", json::array()},
                       {"bmc", 7}, {"pci", {{"changes", "none"}}}};
  EXPECT_THAT(HtmlReportPage(sparse), HasSubstr("Result: boot completed"));
  json without_pci = sparse;
  without_pci.erase("pci");
  const json full = DefaultBoardReport();
  EXPECT_THAT(HtmlDiffPage(without_pci, full, DiffReports(without_pci, full)), HasSubstr("Board old"));
  EXPECT_TRUE(ChromeTrace(sparse)["traceEvents"].is_array());
}

// The trace's spans are the report's: per function they add up to its modelled time, and every
// BMC message and a halt are instants.
TEST(ChromeTrace, SpansAddUpToEachFunctionsModelledTime) {
  json report = DefaultBoardReport();
  report["halt"] = {{"module", "BoardHooksPei"}, {"message", "stopped"}};
  const json trace = ChromeTrace(report);
  std::map<std::string, double> span_us;
  size_t messages = 0, halts = 0;
  for (const json& event : trace["traceEvents"]) {
    if (event["ph"] == "X" && event["cat"] != "stall") span_us[event["name"]] += event["dur"].get<double>();
    if (event["ph"] == "i" && event["cat"] == "bmc") ++messages;
    if (event["ph"] == "i" && event["cat"] == "halt") ++halts;
  }
  for (const json& function : report["time"]["by_function"]) {
    EXPECT_DOUBLE_EQ(span_us[function["function"]] * 1000, function["modelled_ns"].get<double>()) << function["function"];
  }
  EXPECT_EQ(messages, report["bmc"]["messages"].size());
  EXPECT_EQ(halts, 1u);
}

}  // namespace
}  // namespace sim::testing
