// A run of host operations decoded from the input: poll starts, replies of any
// words in any request state, control calls with any code and any buffers,
// value lookups, cache restores and clock steps. After every step the device
// still answers by its rules.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "standin/clock.h"
#include "fuzz/harness.h"

namespace {

// One operation per step of a run. The order matters to saved inputs, since the decoded number
// selects the enumerator.
enum class Op : std::uint8_t {
    refresh,
    reply,
    set_state,
    control,
    get_value,
    step_clock,
    restore,
    check,
    // ConsumeEnum needs this name and draws from 0 up to it, so it must stay equal to the last
    // operation and the values must stay contiguous.
    kMaxValue = check,
};

// Codes the device knows, and their neighbours; any other int is possible too.
constexpr int kKnownCodes[] = {206, 210, 310, 320, 801, 802, 803, 0, -1, 205, 211, 800, 804};

int pick_code(FuzzedDataProvider& in)
{
    // Half the draws go to the listed codes, because a random int would almost never hit one of
    // them.
    if (in.ConsumeBool())
        return in.PickValueInArray(kKnownCodes);
    return in.ConsumeIntegral<int>();
}

// A buffer of exactly the bytes the caller owns, so that a read or write past
// it is caught; and a length that may be smaller, negative, or zero. A null
// buffer goes with any length.
struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
    unsigned char* data() { return bytes.get(); }
};

Buffer make_buffer(FuzzedDataProvider& in, bool from_input)
{
    Buffer b;
    if (in.ConsumeBool()) {
        // bytes stays null here while length may be any int, even a large positive one, so the
        // device has to test the pointer and not only the length.
        b.length = in.ConsumeIntegral<int>();
        return b;
    }
    const std::size_t size = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
    // ConsumeBytes returns fewer bytes than asked for when the input runs out, so the code below
    // goes by content.size(), not size.
    std::vector<unsigned char> content = from_input ? in.ConsumeBytes<unsigned char>(size)
                                                    : std::vector<unsigned char>(size, 0xA5);
    // For empty content this still gives a non-null pointer to zero bytes, a case distinct from
    // the null buffer above.
    b.bytes.reset(new unsigned char[content.size()]);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!content.empty())
        std::memcpy(b.bytes.get(), content.data(), content.size());
    const int owned = static_cast<int>(content.size());
    // The length may understate what is owned but not exceed it; otherwise an overrun would be the
    // harness's own fault. Negative values down to -8 check that a length is not taken as
    // unsigned.
    b.length = in.ConsumeBool() ? owned : in.ConsumeIntegralInRange<int>(-8, owned);
    return b;
}

// Makes one control call with drawn code and buffers, then checks result, outSize and state by the
// rules of that code. State and outSize are saved beforehand because some rules say that they must
// not change.
void control(MirnakPX48& device, FuzzedDataProvider& in)
{
    const int code = pick_code(in);
    Buffer input = make_buffer(in, true);
    // Input and output are drawn in separate statements, which fixes the order of the draws; as
    // arguments of one call they could be decoded in either order.
    Buffer output = make_buffer(in, false);
    const int state_before = device.request_state;
    int out_size = in.ConsumeIntegral<int>();
    const int size_before = out_size;
    const int result = device.DeviceIoControl(code, input.data(), input.length, output.data(), output.length,
                                              out_size);
    switch (code) {
    case 801: {
        // The expected text is fetched after the call under test, which works because 801 must
        // give the same text until another round completes.
        const std::string text = harness::check_values(device);
        harness::require(out_size == static_cast<int>(text.size()), "801 outSize is the text's length");
        // The length is compared as a signed int, so a negative one counts as too short. A length
        // equal to the text's fits, since no terminating zero is written.
        const bool fits = output.data() != nullptr && output.length >= static_cast<int>(text.size());
        harness::require(result == (fits ? 0 : -1), "801 copies exactly when the text fits");
        if (fits)
            harness::require(std::memcmp(output.data(), text.data(), text.size()) == 0, "801 copies the text");
        break;
    }
    case 803: {
        harness::require(out_size == static_cast<int>(sizeof(void*)), "803 outSize is a pointer's size");
        const bool fits = output.data() != nullptr && output.length >= static_cast<int>(sizeof(void*));
        harness::require(result == (fits ? 0 : -1), "803 writes exactly when a pointer fits");
        break;
    }
    case 206:
    case 210: {
        // A write needs four input bytes: a null pointer, or a length of 3 or less, must be
        // refused without touching the request state.
        const bool refused = input.data() == nullptr || input.length < 4;
        harness::require(result == (refused ? -1 : 0), "a write is sent or refused");
        harness::require(out_size == size_before, "a write leaves outSize alone");
        if (refused)
            harness::require(device.request_state == state_before, "a refused write changes no state");
        else
            harness::require(device.request_state == code && harness::check_write_result(device) == -1,
                             "a sent write is pending");
        break;
    }
    case 310:
    case 320:
        harness::require(device.request_state == code, "310 and 320 set their state");
        harness::require(result == 0 || result == -1, "310 and 320 give the host's result or -1");
        break;
    // Takes 802 as well as every code without a case of its own, such as 0 or 205: all must behave
    // as a read-back. An output length of 3 gives outSize 0, one of 4 or more gives 4.
    default:
        harness::require(result == 0, "read-back gives the host's result");
        harness::require(out_size == (output.data() != nullptr && output.length >= 4 ? 4 : 0),
                         "read-back outSize is 4 or 0");
        break;
    }
}

void get_value(MirnakPX48& device, FuzzedDataProvider& in)
{
    const unsigned index = in.ConsumeIntegral<unsigned>();
    const std::string name = in.ConsumeRandomLengthString(64);
    try {
        device.Get_Value(index, name);
        // Reached only if nothing was thrown. An exception of a type other than out_of_range is
        // not caught here and ends the run as a finding.
        harness::fail("Get_Value returned a value");
    } catch (const std::out_of_range& e) {
        const std::string what = e.what();
        harness::require(what == "数据未就绪" || what == "数据已超时" || what == "不支持变量",
                         "Get_Value fails with one of its three texts");
    }
}

void reply(MirnakPX48& device, FuzzedDataProvider& in)
{
    // Eight words beyond kReplyWords, so that replies longer than the device's own limit are
    // delivered too; words past count stay zero.
    std::uint16_t words[SPModbus::kReplyWords + 8] = {};
    const unsigned count = in.ConsumeIntegralInRange<unsigned>(0, SPModbus::kReplyWords + 8);
    for (unsigned k = 0; k < count; ++k)
        words[k] = in.ConsumeIntegral<std::uint16_t>();
    // Read before delivery, since an awaited reply may change the state the expectations below
    // depend on.
    const int state = device.request_state;
    const int result = standin::deliver_reply(device, words, count);
    const bool awaited = (state >= 11 && state <= 17) || state == 206 || state == 210;
    // States 11 to 16 give 1, while 17, 206 and 210 give 0. A state outside these, such as 18, is
    // unawaited and gives 1.
    harness::require(result == ((state >= 11 && state < 17) || !awaited ? 1 : 0), "a reply's result by its state");
    if (!awaited)
        harness::require(device.request_state == state, "an unawaited reply changes no state");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    harness::CheckingHost host;
    auto device = std::make_unique<MirnakPX48>();
    // Stops at 64 steps to bound the time per input, or when the bytes are used up, since further
    // draws would only give fixed minimum values.
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeEnum<Op>()) {
        case Op::refresh: harness::require(device->RefreshStatus() == 1, "RefreshStatus gives 1"); break;
        case Op::reply: reply(*device, in); break;
        // Any int at all, so replies also arrive in states that no request would have set.
        case Op::set_state: device->request_state = in.ConsumeIntegral<int>(); break;
        case Op::control: control(*device, in); break;
        case Op::get_value: get_value(*device, in); break;
        // Steps may be negative, so the device also sees the time go backwards.
        case Op::step_clock: standin::advance_clock(in.ConsumeIntegralInRange<long>(-100, 100)); break;
        case Op::restore: {
            // Near the end of the input this yields a shorter image, which is how the refusal of a
            // wrong length gets exercised.
            std::vector<unsigned char> image = in.ConsumeBytes<unsigned char>(kMirnakPX48RecordSize);
            harness::require(device->LoadFromCache(image.data(), static_cast<int>(image.size())) ==
                                 (image.size() == kMirnakPX48RecordSize),
                             "a restore is taken on its length");
            break;
        }
        case Op::check: harness::check_values(*device); break;
        }
        harness::check_write_result(*device);
    }
    // Also covers an empty input, where no step runs and a freshly built device has to pass.
    harness::check_values(*device);
    return 0;
}
