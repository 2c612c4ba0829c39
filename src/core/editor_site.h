#pragma once

// The editor's web site: the build's base address and the pages of it the helper opens.

#include <string>
#include <string_view>

namespace dokel::editor {

inline constexpr std::string_view kStatusPagePath = "/helper-durumu";
inline constexpr std::string_view kCertificateGuidePath = "/nuvari-sertifika-bulunamadi";
// Followed by the hand-off's one-time token.
inline constexpr std::string_view kLocalImportPagePath = "/editor?localImportToken=";

// The build's base address followed by path.
std::string pageUrl(std::string_view path);

// The host name of a base address: "editor.example.com" for "https://editor.example.com"
// (scheme, port and path dropped).
std::string hostOf(std::string_view siteUrl);
// The host name of the build's base address, as the tray and the update notice name the site.
std::string siteHost();

}  // namespace dokel::editor
