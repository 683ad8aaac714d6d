// The page's sections for what the text report tells phase by phase: the PEI module's work (PPIs,
// notifications, the port-split codes before and after its hook, board flags, CMOS writes, HOBs,
// riser calls), the silicon initialisation's register-access calls, the DXE driver's events and
// protocols, and the boot's steps in order.
#include <string>

#include "firmware/uefi_core.h"
#include "report/html_parts.h"
#include "report/json_fields.h"
#include "util/dump_json.h"
#include "util/hex.h"

namespace sim::html {
namespace {

using nlohmann::json;
using report_fields::List;
using report_fields::Object;
using report_fields::String;
using report_fields::Unsigned;

std::string Codes(const json& codes) {
  std::string text;
  for (const json& code : codes) text += (text.empty() ? "" : " ") + std::to_string(code.is_number_unsigned() ? code.get<uint64_t>() : 0);
  return text;
}

}  // namespace

void PeiSection(HtmlWriter& out, const json& report) {
  const json& pei = Object(report, "pei");
  out.Open("section", {{"id", "pei"}}).Element("h2", "PEI: BoardHooksPei");
  if (pei.empty() || !pei.value("started", true)) {
    out.Element("p", "The PEI module never ran.", {{"class", "note"}});
    out.Close("section");
    return;
  }
  out.Element("p", "entry " + StatusText(Unsigned(Object(pei, "entry"), "status")) + "; board flags " +
                       Hex(Unsigned(pei, "board_flags"), 2), {{"class", "note"}});
  out.Element("h3", "PPIs installed");
  out.Open("table");
  HeaderRow(out, {"PPI", "GUID", "installed by"});
  for (const json& ppi : List(pei, "ppis")) Row(out, {String(ppi, "name"), String(ppi, "guid"), String(ppi, "installed_by")});
  out.Close("table");
  out.Element("h3", "Notifications");
  out.Open("table");
  HeaderRow(out, {"on", "callback"});
  for (const json& notification : List(pei, "notifications")) Row(out, {String(notification, "name"), String(notification, "notify")});
  out.Close("table");
  const json& codes = Object(pei, "split_codes");
  out.Element("h3", "IIO port-split codes (groups 0 to 4)");
  out.Open("table", {{"class", "split-codes"}});
  HeaderRow(out, {"socket", "before the hook", "after"});
  for (const char* socket : {"socket0", "socket1"}) {
    Row(out, {socket, Codes(List(Object(codes, "before"), socket)), Codes(List(Object(codes, "after"), socket))});
  }
  out.Close("table");
  out.Element("h3", "CMOS writes, HOBs and riser calls");
  out.Open("table");
  HeaderRow(out, {"what", "detail"});
  for (const json& write : List(pei, "cmos_writes")) {
    Row(out, {"CMOS write", "register " + Hex(Unsigned(write, "register"), 2) + " = " + Hex(Unsigned(write, "value"), 2)});
  }
  for (const json& hob : List(pei, "hobs")) {
    Row(out, {"HOB " + String(hob, "name"), String(hob, "guid") + ", " + std::to_string(Unsigned(hob, "length")) + " bytes, data " +
                                               String(hob, "data")});
  }
  for (const json& call : List(pei, "riser_calls")) Row(out, {"riser call", DumpJson(call)});
  out.Close("table").Close("section");
}

void SiliconSection(HtmlWriter& out, const json& report) {
  const json accesses = List(Object(report, "silicon"), "register_accesses");
  if (accesses.empty()) return;
  out.Open("section", {{"id", "silicon"}}).Element("h2", "Silicon register-access calls");
  out.Open("table");
  HeaderRow(out, {"order", "call"});
  size_t order = 0;
  for (const json& access : accesses) Row(out, {std::to_string(++order), DumpJson(access)});
  out.Close("table").Close("section");
}

void DxeSection(HtmlWriter& out, const json& report) {
  const json& dxe = Object(report, "dxe");
  out.Open("section", {{"id", "dxe"}}).Element("h2", "DXE: BoardHooksDxe");
  if (dxe.empty() || !dxe.value("started", false)) {
    out.Element("p", "The DXE driver never ran.", {{"class", "note"}});
    out.Close("section");
    return;
  }
  out.Element("p", "entry " + StatusText(Unsigned(Object(dxe, "entry"), "status")), {{"class", "note"}});
  out.Element("h3", "Events armed");
  out.Open("table", {{"class", "dxe-events"}});
  HeaderRow(out, {"on", "callback", "runs"});
  for (const json& event : List(dxe, "events")) {
    const std::string group = String(event, "group");
    std::string on = group;
    for (const json& protocol : List(event, "protocols")) on += (on.empty() ? "" : ", ") + (protocol.is_string() ? protocol.get<std::string>() : DumpJson(protocol));
    Row(out, {on, String(event, "notify"), std::to_string(Unsigned(event, "runs"))});
  }
  out.Close("table");
  out.Element("h3", "Protocols installed");
  out.Open("table");
  HeaderRow(out, {"protocol", "GUID", "handle"});
  for (const json& protocol : List(dxe, "installed_protocols")) {
    Row(out, {String(protocol, "name"), String(protocol, "guid"), String(protocol, "handle")});
  }
  out.Close("table").Close("section");
}

void BootSteps(HtmlWriter& out, const json& report) {
  out.Open("section", {{"id", "steps"}}).Element("h2", "Boot steps");
  out.Open("table");
  HeaderRow(out, {"virtual time", "step"});
  for (const json& step : List(report, "steps")) Row(out, {std::to_string(Unsigned(step, "time_us")) + " us", String(step, "step")});
  out.Close("table").Close("section");
}

}  // namespace sim::html
