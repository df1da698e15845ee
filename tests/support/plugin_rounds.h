#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "sim/register_bank.h"

// The device's values (its code-801 text, parsed) after each of `count` poll
// rounds of a fresh device from the loaded plug-in. Round n is answered from
// `banks[n]`, the last bank again once they run out; the clock moves one
// second a round, so every round is a new one for the device.
std::vector<Json::Value> values_of_rounds(const std::vector<sim::RegisterBank>& banks, std::size_t count);

// The register files of a test folder, loaded as the runner loads `--registers`.
std::vector<sim::RegisterBank> load_banks(const std::string& folder, const std::vector<std::string>& files);
