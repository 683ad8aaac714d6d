// The sections of the HTML report page, each drawn from the JSON report into the writer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "report/html_writer.h"

namespace sim::html {

// "1.556 ms", "503.244 ms", "800 ns": one unit a value, the largest that keeps it at least 1.
std::string Duration(uint64_t nanoseconds);
// "0000:3a:0a.0" as an engineer reads it on segment 0: "3a:0a.0".
std::string ShortBdf(const std::string& bdf);

// Figures (SVG and collapsible trees).
// A table's header row, and one row of cells.
void HeaderRow(HtmlWriter& out, std::initializer_list<const char*> names);
void Row(HtmlWriter& out, std::initializer_list<std::string> cells);

void PeiSection(HtmlWriter& out, const nlohmann::json& report);
void SiliconSection(HtmlWriter& out, const nlohmann::json& report);
void TokenTable(HtmlWriter& out, const nlohmann::json& report);
void DxeSection(HtmlWriter& out, const nlohmann::json& report);
void BootSteps(HtmlWriter& out, const nlohmann::json& report);
void Timeline(HtmlWriter& out, const nlohmann::json& report);
void TimeBudget(HtmlWriter& out, const nlohmann::json& report);
void PciHierarchy(HtmlWriter& out, const nlohmann::json& report);
void EbdaMap(HtmlWriter& out, const nlohmann::json& report);
void DimmMap(HtmlWriter& out, const nlohmann::json& report);

// Tables.
void BmcTable(HtmlWriter& out, const nlohmann::json& report);
void SetupTables(HtmlWriter& out, const nlohmann::json& report);
void SmbiosTable(HtmlWriter& out, const nlohmann::json& report);
void FadtTable(HtmlWriter& out, const nlohmann::json& report);
void LanTable(HtmlWriter& out, const nlohmann::json& report);
void SmmTable(HtmlWriter& out, const nlohmann::json& report);
void ProblemTables(HtmlWriter& out, const nlohmann::json& report);

}  // namespace sim::html
