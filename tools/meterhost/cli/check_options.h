#pragma once

#include <cstdio>
#include <string>

namespace meterhost {

// What the technician tells the commissioning check about the site, and
// where its record goes.
struct CheckOptions {
    bool enabled = false; // --check: judge the installation instead of showing values
    bool exporting = false;
    int expect_pt = 0; // 0: not given
    int expect_ct = 0;
    std::string record; // --record FILE; empty: none
    std::string by;     // --by NAME
};

// The rounds a check polls unless --rounds says otherwise.
constexpr long long kCheckRounds = 3;

// One option of the check (an OptionId from o_check to o_by) with its
// argument (empty when it takes none); false with a one-line reason.
bool parse_check_option(int id, const char* arg, CheckOptions& options, std::string& error);
// The checks between the check's options once all are read.
bool finish_check_options(const CheckOptions& options, std::string& error);

// Where the record of slave `slave` goes: FILE itself for one meter; for
// several, FILE with ".slave-N" before its extension ("site.json" ->
// "site.slave-3.json"), so that each meter's record is a file of its own.
std::string record_path(const std::string& file, int slave, bool several);

} // namespace meterhost
