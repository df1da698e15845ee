// SHA-256 against the standard's test vectors and against messages whose
// padding spills into a second block.
#include <string>

#include <gtest/gtest.h>

#include "tools/meterhost/check/sha256.h"

namespace {

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    {"empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits: padding in a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million times a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Lengths around the block and padding edges (the length field needs 8
    // bytes after the 1 bit).
    {"55 bytes: the length still fits", std::string(55, 'x'),
     "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {"56 bytes: the length needs another block", std::string(56, 'x'),
     "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {"63 bytes", std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
    {"64 bytes: one whole block", std::string(64, 'x'),
     "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    {"65 bytes", std::string(65, 'x'), "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
    {"120 bytes: two blocks and a spilled length", std::string(120, 'x'),
     "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
};

TEST(Sha256, StandardAndEdgeVectors)
{
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(meterhost::check::sha256_hex(v.message), v.digest);
    }
}

TEST(Sha256, BytesAboveSevenBitsCount)
{
    // UTF-8 text as the records hold it: bytes with the top bit set are
    // hashed as unsigned bytes (E7 9B B8 is one character of a key).
    EXPECT_EQ(meterhost::check::sha256_hex("\xe7\x9b\xb8"),
              "89bf5aeae15854eba192972ebe5571e754593c811ed257796f20543ae8394c08");
}

} // namespace
