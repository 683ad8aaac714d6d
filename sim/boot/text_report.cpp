#include "boot/text_report.h"

#include <map>
#include <sstream>

#include "boot/boot_session.h"
#include "boot/pci_tree.h"
#include "boot/pei_report.h"
#include "util/hex.h"

namespace sim {
namespace {

using nlohmann::json;

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

void RenderDxe(std::ostringstream& out, const json& dxe) {
  out << "\nDXE driver BoardHooksDxe\n";
  if (!dxe.at("started").get<bool>()) {
    out << "  not started\n";
    return;
  }
  out << "  entry returned       " << dxe["entry"]["status_name"].get<std::string>() << "\n";
  const json& setup = dxe["setup_data_read"];
  out << "  Setup variable read  ";
  if (setup.is_null()) {
    out << "not attempted\n";
  } else {
    out << setup["status_name"].get<std::string>();
    if (!setup["variable_size"].is_null()) out << " (variable " << setup["variable_size"] << " bytes";
    if (!setup["variable_size"].is_null()) out << ", buffer " << setup["buffer_size"] << " bytes)";
    out << (setup["status"].get<uint64_t>() == 0 ? "" : "; SetupData stays all zero") << "\n";
  }
  out << "  RegisterAccess       "
      << (dxe["register_access_located"].get<bool>()
              ? "located at entry"
              : "not installed when the driver started: PCI configuration access through it is unavailable")
      << "\n";
  out << "  DxeBoardHookTable    " << (dxe["hook_table"].get<bool>() ? "installed" : "NOT installed") << "\n";
  out << "  events armed, in order:\n";
  int index = 1;
  for (const json& event : dxe["events"]) {
    std::string trigger;
    if (!event["group"].is_null()) trigger = "group " + event["group"].get<std::string>();
    for (const json& protocol : event["protocols"]) {
      trigger += (trigger.empty() ? "" : ", ") + protocol["name"].get<std::string>();
    }
    if (trigger.empty()) trigger = "not registered";
    out << "    " << index++ << ". " << Pad(event["notify"].get<std::string>(), 32) << Pad(trigger, 30)
        << " ran " << event["runs"] << "x" << (event["closed"].get<bool>() ? ", closed" : "") << "\n";
  }
}

void RenderSetup(std::ostringstream& out, const json& setup) {
  out << "\nSetup menu changes" << (setup.empty() ? ": none" : "") << "\n";
  for (const auto& [form_set, changes] : setup.items()) {
    out << "  \"" << form_set << "\": hidden";
    for (const json& question : changes["hidden"]) out << " " << question;
    if (changes["hidden"].empty()) out << " nothing";
    out << "\n";
    for (const auto& [question, label] : changes["labels"].items()) {
      out << "    " << question << " labelled \"" << label.get<std::string>() << "\"\n";
    }
    if (!changes["unknown"].empty()) {
      out << "    not in the form set:";
      for (const json& question : changes["unknown"]) out << " " << question;
      out << "\n";
    }
  }
}

void RenderLan(std::ostringstream& out, const json& lan) {
  out << "\nOnboard LAN MAC addresses (DXE hook table slot 4): ";
  if (lan.is_null()) {
    out << "not asked (no hook table)\n";
    return;
  }
  out << "\n  function 0    " << (lan["primary"]["count"].get<unsigned>() == 1 ? lan["primary"]["mac"].get<std::string>() : "not found")
      << "\n";
  for (size_t port = 0; port < lan["secondary"]["macs"].size(); ++port) {
    out << "  function " << port + 1 << "    " << lan["secondary"]["macs"][port].get<std::string>() << "\n";
  }
}

void RenderBmc(std::ostringstream& out, const json& bmc) {
  out << "\nBMC (" << (bmc["present"].get<bool>() ? "built-in model" : "absent: no IPMI transport") << "): "
      << bmc["messages"].size() << " messages\n";
  for (const json& message : bmc["messages"]) {
    out << "  " << message["phase"].get<std::string>() << " " << Pad(std::to_string(message["time_us"].get<uint64_t>()) + " us", 12)
        << " netfn " << Hex(message["netfn"].get<uint64_t>(), 2) << " cmd " << Hex(message["cmd"].get<uint64_t>(), 2)
        << "  [" << message["data"].get<std::string>() << "]  completion "
        << Hex(message["completion"].get<uint64_t>(), 2) << "\n";
  }
}

void RenderPci(std::ostringstream& out, const json& pci, bool verbose) {
  const json& changes = pci["changes"];
  out << "\nPCI Express hierarchy after the boot, with what the firmware did to each function\n"
      << DrawPciTree(pci["tree"]);
  out << "PCI configuration registers changed: " << changes.size() << " (of " << pci["functions"] << " functions)"
      << (verbose ? "" : "; boardsim boot --verbose lists them") << "\n";
  if (!verbose) return;
  std::string current;
  for (const json& change : changes) {
    const std::string bdf = change["bdf"].get<std::string>();
    if (bdf != current) {
      out << "  " << bdf << "\n";
      current = bdf;
    }
    const auto width = change["width"].get<unsigned>();
    std::string name = change["register"].get<std::string>();
    out << "    " << Hex(change["offset"].get<uint64_t>(), 3) << "  " << Pad(name.empty() ? "-" : name, 30)
        << Pad(std::to_string(width), 4) << Hex(change["before"].get<uint64_t>(), static_cast<int>(width / 4)) << " -> "
        << Hex(change["after"].get<uint64_t>(), static_cast<int>(width / 4)) << "\n";
  }
}

std::string RoutingId(uint64_t entry) {
  if (entry == 0xFFFF) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x.%u", static_cast<unsigned>(entry >> 8), static_cast<unsigned>((entry >> 3) & 0x1F),
                static_cast<unsigned>(entry & 7));
  return text;
}

void RenderEbda(std::ostringstream& out, const json& ebda) {
  out << "\nEBDA at segment " << Hex(ebda["segment"].get<uint64_t>(), 4) << " (" << Hex(ebda["start"].get<uint64_t>())
      << " to 0xA0000)\n";
  const json& block = ebda["translation_block"];
  out << "  translation request block \"TLDIGET$\": ";
  if (block.is_null()) {
    out << "not found\n";
  } else {
    out << "offset " << Hex(block["offset"].get<uint64_t>()) << ", address " << Hex(block["address"].get<uint64_t>()) << "\n";
  }
  const json& table = ebda["switch_port_table"];
  out << "  switch port table \"DIPIGET$\": ";
  if (table.is_null()) {
    out << "not found\n";
    return;
  }
  out << "offset " << Hex(table["offset"].get<uint64_t>()) << ", address " << Hex(table["address"].get<uint64_t>())
      << ", revision " << table["revision"] << ", " << table["count"] << " entries, " << table["length"] << " bytes, checksum "
      << (table["checksum_ok"].get<bool>() ? "ok" : "WRONG") << "\n";
  const json& entries = table["entries"];
  for (size_t group = 0; group * 24 < entries.size(); ++group) {
    out << "    group " << group << ":";
    for (size_t index = group * 24; index < std::min(entries.size(), group * 24 + 24); ++index) {
      out << " " << RoutingId(entries[index].get<uint64_t>());
    }
    out << "\n";
  }
}

}  // namespace

void RenderSmm(std::ostringstream& out, const json& smm) {
  out << "\nSMM driver DimmLocatorSmm (SMRAM " << Hex(smm["smram"]["base"].get<uint64_t>()) << ", "
      << (smm["smram"]["size"].get<uint64_t>() >> 10) << " KiB)\n";
  if (!smm["loaded"].get<bool>()) {
    out << "  not loaded\n";
    return;
  }
  out << "  entry returned       " << smm["entry"]["status_name"].get<std::string>() << "\n";
  out << "  SMI handlers         " << (smm["handlers"].empty() ? "none" : "") << "\n";
  for (const json& handler : smm["handlers"]) {
    out << "    " << Pad(handler["context"].get<std::string>(), 22) << handler["handler"].get<std::string>() << "\n";
  }
  out << "  translation block    ";
  if (smm["translation_block_offset"].is_null()) {
    out << "offset not known: SMI 0x18 changes nothing this boot\n";
  } else {
    out << "EBDA offset " << Hex(smm["translation_block_offset"].get<uint64_t>()) << "\n";
  }
}

void RenderRegisterAccesses(std::ostringstream& out, const json& calls) {
  if (calls.empty()) return;
  out << "\nSilicon register-access calls (the board's silicon.register_accesses): " << calls.size() << "\n";
  size_t number = 0;
  for (const json& call : calls) {
    const json& record = call["record"];
    out << "  " << ++number << ". " << Pad(call["operation"].get<std::string>(), 8) << "record";
    for (const json& word : record) out << " " << Hex(word.get<uint64_t>(), 8);
    if (call["halted"].get<bool>()) {
      out << "  -> halted\n";
      continue;
    }
    out << "  -> " << call["status"].get<std::string>();
    if (!call["address"].is_null()) out << " at " << Hex(call["address"].get<uint64_t>(), 8);
    if (call.contains("data")) out << ", read [" << call["data"].get<std::string>() << "]";
    out << "\n";
    for (const json& access : call["accesses"]) {
      out << "       " << access["kind"].get<std::string>() << " " << access["width"] << "-bit "
          << Hex(access["address"].get<uint64_t>(), 8) << " = " << Hex(access["value"].get<uint64_t>()) << "\n";
    }
  }
}

std::string RenderTextReport(const json& report, bool verbose) {
  std::ostringstream out;
  out << "Board: " << report["board"].get<std::string>() << "\n";
  if (!report["description"].get<std::string>().empty()) out << "       " << report["description"].get<std::string>() << "\n";
  if (report["halt"].is_null()) {
    out << "Result: boot completed\n";
  } else {
    out << "Result: HALTED in " << report["halt"]["module"].get<std::string>() << ": "
        << HaltMessageLine(report["halt"]["message"].get<std::string>()) << "\n";
  }
  const json& time = report["time"];
  out << "Time: " << time["virtual_us"] << " us virtual, " << time["modelled_us"] << " us modelled (stalls "
      << time["stall_us"] << " us, IPMI " << time["ipmi_us"] << " us)\n";

  out << "\nBoot steps\n";
  for (const json& step : report["steps"]) {
    out << "  " << Pad(std::to_string(step["time_us"].get<uint64_t>()) + " us", 12) << step["step"].get<std::string>() << "\n";
  }

  RenderPei(out, report["pei"], report["tokens"]);
  RenderRegisterAccesses(out, report["silicon"]["register_accesses"]);
  RenderDxe(out, report["dxe"]);
  RenderSetup(out, report["setup"]);
  out << "\nSMBIOS records deleted:";
  for (const json& handle : report["smbios"]["deleted"]) out << " " << Hex(handle.get<uint64_t>(), 4);
  if (report["smbios"]["deleted"].empty()) out << " none";
  out << " (" << report["smbios"]["records"] << " records remain)\n";
  out << "\nFADT button flags:";
  if (report["acpi"]["fadt"].empty()) out << " no FADT";
  for (const json& fadt : report["acpi"]["fadt"]) {
    out << " FADT at " << Hex(fadt["address"].get<uint64_t>()) << " flags " << Hex(fadt["flags_before"].get<uint64_t>(), 8)
        << " -> " << Hex(fadt["flags_after"].get<uint64_t>(), 8) << ", checksum "
        << (fadt["checksum_ok"].get<bool>() ? "ok" : "WRONG");
  }
  out << "\n";
  RenderLan(out, report["lan"]);
  RenderBmc(out, report["bmc"]);

  RenderPci(out, report["pci"], verbose);
  RenderEbda(out, report["ebda"]);
  RenderSmm(out, report["smm"]);

  out << "\nBoard configuration tokens\n";
  std::map<unsigned long, json> tokens;  // JSON keeps keys as text; people read them in number order
  for (const auto& [token, value] : report["tokens"].items()) tokens.emplace(std::stoul(token), value);
  for (const auto& [token, value] : tokens) {
    out << "  " << Pad(std::to_string(token), 5)
        << (value.is_string() ? "[" + value.get<std::string>() + "]" : Hex(value.get<uint64_t>())) << "\n";
  }

  const json& unclaimed = report["unclaimed_accesses"];
  const uint64_t unclaimed_total = unclaimed["memory_reads"].get<uint64_t>() + unclaimed["memory_writes"].get<uint64_t>() +
                                   unclaimed["io_reads"].get<uint64_t>() + unclaimed["io_writes"].get<uint64_t>();
  out << "\nAccesses to nothing (read all ones, writes dropped): ";
  if (unclaimed_total == 0) {
    out << "none\n";
  } else {
    out << unclaimed["memory_reads"] << " memory reads, " << unclaimed["memory_writes"] << " memory writes, "
        << unclaimed["io_reads"] << " I/O reads, " << unclaimed["io_writes"] << " I/O writes; the first:\n";
    for (const json& access : unclaimed["first"]) {
      out << "  " << Pad(access["kind"].get<std::string>(), 10) << " " << Hex(access["address"].get<uint64_t>()) << "  "
          << access["width"] << " bits\n";
    }
  }

  const json& errors = report["simulator_errors"];
  out << "\nSimulator errors: " << (errors.empty() ? "none" : std::to_string(errors.size())) << "\n";
  for (const json& error : errors) {
    out << "  " << error["component"].get<std::string>() << ": " << error["message"].get<std::string>() << "\n";
  }
  return out.str();
}

}  // namespace sim
