/*
 * Wipes the tail of a string in place before shortening it; the volatile pointer keeps the
 * compiler from dropping writes nobody reads.
 */
#include "tools/meterhost/cli/secret_text.h"

namespace meterhost {

void wipe_secret(std::string& secret, std::size_t keep)
{
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t k = keep; k < secret.size(); ++k)
        p[k] = '\0';
    // Without this, resize would lengthen a shorter text with zero bytes.
    if (keep >= secret.size())
        return;
    secret.resize(keep);
    if (keep == 0)
        secret.shrink_to_fit();
}

} // namespace meterhost
