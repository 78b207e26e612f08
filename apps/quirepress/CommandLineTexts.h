#pragma once
// The banner, usage and release-notes texts, as UTF-8 lines ending in "\n".

namespace quirepress {

extern const char* const kBannerText;
extern const char* const kUsageText;
extern const char* const kReleaseNotesText;

}  // namespace quirepress
