#pragma once

// What the seed signature files are made over, so that the inspection harness checks the seeds'
// signatures against their real content and reaches the verification of each signer.

#include <string_view>

namespace dokel::fuzz {

inline constexpr std::string_view kSeedContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><belge><baslik>Deneme</baslik>"
    "<metin>Çağrı ile ilgili örnek içerik</metin></belge>";

}  // namespace dokel::fuzz
