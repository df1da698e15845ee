/*
 * Takes in the options of the commissioning check one at a time and works out the name of a
 * meter's record file. parse_check_option judges a value by itself and stores it;
 * finish_check_options has to run after the last option, since it weighs them against each other,
 * such as a record without a technician. Both give false with a reason in error.
 */
#include "tools/meterhost/cli/check_options.h"

#include "tools/common/number_arg.h"
#include "tools/common/utf8_text.h"
#include "tools/meterhost/cli/option_ids.h"

namespace meterhost {

namespace {

// The ratio registers hold 1 to 9999.
bool ratio(const char* name, const std::string& text, int& out, std::string& error)
{
    return tools::parse_option_int(name, text, 1, 9999, out, error);
}

} // namespace

bool parse_check_option(int id, const char* arg, CheckOptions& o, std::string& error)
{
    const std::string text = arg != nullptr ? arg : "";
    switch (id) {
    case o_check: o.enabled = true; return true;
    case o_export: o.exporting = true; return true;
    case o_expect_pt: return ratio("expect-pt", text, o.expect_pt, error);
    case o_expect_ct: return ratio("expect-ct", text, o.expect_ct, error);
    case o_record:
        if (!text.empty()) {
            o.record = text;
            return true;
        }
        error = "--record wants a file name";
        return false;
    case o_by:
        // The name goes into the record, which is UTF-8 JSON.
        if (!text.empty() && text.find_first_of("\n\r") == std::string::npos && tools::valid_utf8(text)) {
            o.by = text;
            return true;
        }
        error = "--by wants the technician's name, one line in UTF-8";
        return false;
    default: error = "unknown option"; return false;
    }
}

bool finish_check_options(const CheckOptions& o, std::string& error)
{
    // 0 can stand for a ratio not given because ratio() accepts nothing below 1.
    const bool any = o.exporting || o.expect_pt != 0 || o.expect_ct != 0 || !o.record.empty() || !o.by.empty();
    if (any && !o.enabled)
        error = "--export, --expect-pt, --expect-ct, --record and --by belong to --check";
    else if (!o.record.empty() && o.by.empty())
        error = "--record signs a check off: give the technician's name with --by NAME";
    else if (o.record.empty() && !o.by.empty())
        error = "--by names the technician in the record: give --record FILE";
    else
        return true;
    return false;
}

std::string record_path(const std::string& file, int slave, bool several)
{
    if (!several)
        return file;
    const std::size_t name = file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1;
    std::size_t dot = file.rfind('.');
    // A dot in a folder name or at the start of the file name begins no extension, so the suffix
    // goes to the end: "runs.d/site" becomes "runs.d/site.slave-3" and ".site" becomes
    // ".site.slave-3".
    if (dot == std::string::npos || dot <= name)
        dot = file.size();
    return file.substr(0, dot) + ".slave-" + std::to_string(slave) + file.substr(dot);
}

} // namespace meterhost
