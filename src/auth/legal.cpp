/*
 * Turns the service's list of registration documents into checked values and then into JSON for
 * the window, and decides which legal page may be opened. A response body passes through
 * read_legal_documents, which parses it, reads the shape of each record and then validates each
 * one; the first failure refuses the whole list. A page address passes through
 * check_legal_document_url, and open_legal_document hands the opener only what came out of it. No
 * state is kept between calls.
 */
#include "auth/legal.hpp"

#include "auth/json_reading.hpp"
#include "auth/text_rules.hpp"
#include "common/text.hpp"
#include "config/endpoint.hpp"

namespace auth {
namespace {

// LegalDocumentResponse::read asks for these same five names, so a renamed key has to change in
// both places.
constexpr Field document_fields[] = {
    {"document_slug"}, {"title"}, {"version"}, {"language"}, {"required_for_registration"},
};
constexpr RecordShape document_shape{"LegalDocumentResponse", document_fields, json::UnknownKeys::ignore};

// The limit counts bytes and is inclusive: a 512-byte title passes, which in UTF-8 is only 256
// Cyrillic letters.
bool valid_bounded_text(std::string_view text, std::size_t max) {
  return !common::text::is_blank(text) && text.size() <= max;
}

bool on_the_account_site(const common::Url& url) {
  return url.scheme == "https" && url.host == config::ACCOUNT_SITE_HOST && !url.port && !url.has_credentials() &&
         !url.query && !url.fragment;
}

// The slug segment of "/legal/SLUG" or "/ru/legal/SLUG", or nullptr for any other path.
const std::string* legal_slug_segment(const std::vector<std::string>& path) {
  // The pointer leads into the caller's vector and lasts only as long as that does. The segments
  // {"ru", "legal", "terms"} give "terms"; {"en", "legal", "terms"} give nullptr, since only "ru"
  // has a prefixed form.
  if (path.size() == 2 && path[0] == "legal") return &path[1];
  if (path.size() == 3 && path[0] == "ru" && path[1] == "legal") return &path[2];
  return nullptr;
}

} // namespace

Read<LegalDocumentResponse> LegalDocumentResponse::read(const json::Value& value) {
  auto record = json::read_record(value, document_shape);
  if (!record) return std::unexpected(record.error());
  LegalDocumentResponse out;
  // The four string keys share one loop; the flag is read apart because it needs another reader.
  for (auto [key, target] : {std::pair{"document_slug", &out.document_slug}, std::pair{"title", &out.title},
                             std::pair{"version", &out.version}, std::pair{"language", &out.language}}) {
    auto text = record->required(key, json::read_string);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  auto required = record->required("required_for_registration", json::read_bool);
  if (!required) return std::unexpected(required.error());
  out.required_for_registration = *required;
  return out;
}

std::expected<LegalDocument, ApiError> LegalDocumentResponse::validate() && {
  // All checks come before the first move, so a refused record still has its strings.
  if (!valid_slug(document_slug) || !valid_bounded_text(title, 512) || !valid_bounded_text(version, 64) ||
      !valid_legal_language(language))
    return std::unexpected(invalid_error_response());
  return LegalDocument{std::move(document_slug), std::move(title), std::move(version), std::move(language),
                       required_for_registration};
}

std::string legal_documents_json(const std::vector<LegalDocument>& documents) {
  // Starting from an explicit array makes an empty list "[]" instead of "null". The ordered type
  // keeps insertion order, where plain nlohmann::json would sort the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& d : documents) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["documentSlug"] = d.document_slug;
    item["title"] = d.title;
    item["version"] = d.version;
    item["language"] = d.language;
    item["requiredForRegistration"] = d.required_for_registration;
    out.push_back(std::move(item));
  }
  // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, ApiError> validate_legal_documents_language(std::string_view language) {
  if (!valid_legal_language(language)) return std::unexpected(invalid_native_request(msg::legal_language_invalid));
  return {};
}

std::expected<std::vector<LegalDocument>, ApiError> read_legal_documents(std::string_view body) {
  auto document = json::parse(body);
  // The array test precedes the count because size() on an object would count its members. 16
  // records pass, 17 are refused before any is read.
  if (!document || !document->is_array() || document->size() > MAX_LEGAL_DOCUMENTS)
    return std::unexpected(invalid_error_response());
  std::vector<LegalDocumentResponse> records;
  for (const auto& item : *document) {
    auto record = LegalDocumentResponse::read(item);
    if (!record) return std::unexpected(invalid_error_response());
    records.push_back(std::move(*record));
  }
  std::vector<LegalDocument> out;
  for (auto& record : records) {
    auto valid = std::move(record).validate();
    if (!valid) return std::unexpected(valid.error());
    out.push_back(std::move(*valid));
  }
  return out;
}

std::expected<common::Url, ApiError> check_legal_document_url(std::string_view text) {
  if (text.size() > MAX_LEGAL_URL_BYTES) return std::unexpected(invalid_native_request(msg::legal_url_too_long));
  auto url = common::parse_url(text);
  if (!url) return std::unexpected(invalid_native_request(msg::legal_url_invalid));
  if (!on_the_account_site(*url)) return std::unexpected(invalid_native_request(msg::legal_url_not_allowed));
  if (url->has_opaque_path()) return std::unexpected(invalid_native_request(msg::legal_path_invalid));
  const std::string* slug = legal_slug_segment(url->path);
  if (slug == nullptr) return std::unexpected(invalid_native_request(msg::legal_path_not_allowed));
  if (!valid_slug(*slug)) return std::unexpected(invalid_native_request(msg::legal_slug_invalid));
  // The slug pointer leads into this URL's path, so it must not be used after the move.
  return *std::move(url);
}

std::expected<void, ApiError> open_legal_document(common::LinkOpener& opener, std::string_view text) {
  auto url = check_legal_document_url(text);
  if (!url) return std::unexpected(url.error());
  // The opener's own error text is dropped in favour of one fixed message.
  if (!opener.open_url(url->href())) return std::unexpected(browser_open_failed(msg::legal_document_open_failed));
  return {};
}

} // namespace auth
