#pragma once
// What the readers of the account service's documents and of the account commands' arguments
// share: the strict JSON reader under one short name, the names they all use, and the whole of
// nlohmann's header, since they walk the values themselves.
#include <nlohmann/json.hpp>

#include "common/json_reader.hpp"

namespace auth {

namespace json = common::json;
using json::Field;
using json::Read;
using json::RecordShape;

} // namespace auth
