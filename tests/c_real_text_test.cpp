// Reals written as printf's "%g" writes them in the "C" locale, also while
// the host process has set a numeric locale with a decimal comma.
#include <clocale>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "device/c_real_text.h"

namespace {

std::string c_text(double value, int significant)
{
    char text[c_real_text::kRoom];
    return std::string(text, c_real_text::write(value, significant, text));
}

// printf's own text, asked while the "C" locale is set.
std::string printf_text(double value, int significant)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.*g", significant, value);
    return std::string(text, static_cast<std::size_t>(n));
}

const double kValues[] = {
    0.0, -0.0, 0.5, -1234.5, 1e-300, 5e-324, 1e18, 123456789012345678.0, 0.00012345678901234567,
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::min(), 1.0 / 3.0,
    std::numeric_limits<double>::infinity(),
};

class CRealText : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        // The test's environment points LOCPATH at a locale built for it.
        ASSERT_NE(std::setlocale(LC_NUMERIC, GetParam()), nullptr) << "no " << GetParam() << " locale (LOCPATH)";
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, saved_.c_str()); }

    std::string saved_;
};

TEST_P(CRealText, IsWhatPrintfWritesInTheCLocale)
{
    for (const int significant : {6, 17}) {
        for (const double value : kValues) {
            std::setlocale(LC_NUMERIC, "C");
            const std::string expected = printf_text(value, significant);
            std::setlocale(LC_NUMERIC, GetParam());
            SCOPED_TRACE(expected);
            EXPECT_EQ(c_text(value, significant), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, CRealText, ::testing::Values("C", "de_DE.UTF-8"));

} // namespace
