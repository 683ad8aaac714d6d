#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "board/json_reader.h"
#include "peers/silicon_init_peer.h"

namespace sim {

// `silicon.register_accesses`: the register-access calls the silicon code makes at the end of its work.
std::vector<RegisterAccessRequest> ParseRegisterAccesses(const JsonReader& reader, const nlohmann::json& value);

}  // namespace sim
