#pragma once
// Where a session start gets the provider key. The application wires it to the credential
// store (read on the blocking pool, bounded, then normalised); tests use a fake.
#include "common/runtime.hpp"

#include <expected>
#include <string>

namespace realtime {

class OpenAiKeySource {
public:
  virtual ~OpenAiKeySource() = default;
  // The normalised key, or the user-facing text of why there is none
  // ("OpenAI API key is not configured", a store failure, the read time-out).
  virtual common::Awaitable<std::expected<std::string, std::string>> read_openai_api_key() = 0;
};

} // namespace realtime
