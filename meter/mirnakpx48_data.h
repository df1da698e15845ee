#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ttime.h"

// The meter's raw record, typed record 5156 of the host: the device's data id,
// the raw words of the seven register blocks exactly as the meter delivered
// them, and the time stamp of the round. It is copied, sent, stored in the
// history and restored from the cache as a byte image, so its layout is a file
// and wire format: packed, little-endian, 223 bytes.
struct __attribute__((packed)) MirnakPX48_Data_t {
    std::uint32_t device_id;
    std::uint16_t ratio_regs[2];         // 141-142: PT, CT
    std::uint16_t energy_regs[60];       // 0-59: 30 energy counters, s32 high word first
    std::uint16_t phase_regs[6];         // 97-102: phase voltages, phase currents
    std::uint16_t line_regs[4];          // 119-122: frequency, line voltages
    std::uint16_t phase_energy_regs[6];  // 135-140: forward active energy per phase, s32
    std::uint16_t power_regs[24];        // 356-379: active, reactive, apparent powers, s32
    std::uint16_t pf_regs[4];            // 380-383: power factors
    ttime timestamp;                     // local time of the round
};

constexpr int kMirnakPX48RecordType = 5156;
constexpr std::size_t kMirnakPX48RecordSize = 223;

static_assert(sizeof(MirnakPX48_Data_t) == kMirnakPX48RecordSize, "record image is 223 bytes");
static_assert(offsetof(MirnakPX48_Data_t, device_id) == 0, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, ratio_regs) == 4, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, energy_regs) == 8, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, phase_regs) == 128, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, line_regs) == 140, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, phase_energy_regs) == 148, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, power_regs) == 160, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, pf_regs) == 208, "record layout");
static_assert(offsetof(MirnakPX48_Data_t, timestamp) == 216, "record layout");
