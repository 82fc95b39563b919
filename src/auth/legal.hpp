#pragma once
// The account service's registration documents, and which of its legal pages the window may
// open in the system browser.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "auth/api_error.hpp"
#include "common/desktop.hpp"
#include "common/json_reader.hpp"
#include "common/url.hpp"

namespace auth {

inline constexpr std::size_t MAX_LEGAL_DOCUMENTS = 16;
inline constexpr std::size_t MAX_LEGAL_URL_BYTES = 2048;

// What the window receives, written with camelCase keys in declared order.
struct LegalDocument {
  std::string document_slug;
  std::string title;
  std::string version;
  std::string language;
  bool required_for_registration = false;

  friend bool operator==(const LegalDocument&, const LegalDocument&) = default;
};

// The JSON array of the documents, in order.
std::string legal_documents_json(const std::vector<LegalDocument>& documents);

// One record of the service's list: five required keys, others ignored.
struct LegalDocumentResponse {
  std::string document_slug;
  std::string title;
  std::string version;
  std::string language;
  bool required_for_registration = false;

  static common::json::Read<LegalDocumentResponse> read(const common::json::Value& value);
  // Slug rule; title non-blank and at most 512 bytes; version non-blank and at most 64 bytes;
  // language "en" or "ru". The values are moved over untrimmed.
  std::expected<LegalDocument, ApiError> validate() &&;
};

// The language argument of the documents command: "en" or "ru".
std::expected<void, ApiError> validate_legal_documents_language(std::string_view language);

// A success body: a list of at most 16 records, each valid; else 502 "invalid_error_response".
std::expected<std::vector<LegalDocument>, ApiError> read_legal_documents(std::string_view body);

// The normalised URL of a page of the account site's legal section, or why it is refused.
std::expected<common::Url, ApiError> check_legal_document_url(std::string_view text);

// Checks the URL and opens its normalised form, never the text as given.
std::expected<void, ApiError> open_legal_document(common::LinkOpener& opener, std::string_view text);

} // namespace auth
