// Cache-volume control through the device-control seam.

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "driver/cachevolume/cache_volume.h"

namespace CacheVolumeTestFile {

namespace {

// Copies the bytes because a position in a byte buffer need not be aligned for a 32-bit read. The
// offset is not checked, so four bytes must be present from there on.
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The caching driver: records each request and answers with a set status
// and, for listings, a set of configurations.
struct CacheDriver : Win32Internal::DeviceEndpoint {
    // Holds copies in call order, so tests can inspect a request after the caller's buffer is
    // gone. Calls that fail at the device are not recorded.
    std::vector<std::vector<std::uint8_t>> requests;
    std::uint32_t status = 0;
    bool failControl = false;
    // Set apart from the address list and signed, so that a test can report more volumes than it
    // supplies, or a negative number.
    std::int32_t count = 0;
    std::vector<std::uint32_t> acceleratedAddresses;

    BOOL control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        // Models a device call that fails as a whole. An error in status is different: there the
        // call succeeds and the answer carries the bad news.
        if (failControl || code != kCacheControlCode) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(in);
        // The request is saved before the answer is written, so the record stays right even if the
        // caller uses one buffer for both.
        requests.emplace_back(bytes, bytes + inSize);
        std::uint8_t* answer = static_cast<std::uint8_t*>(out);
        std::memcpy(answer + 84, &status, 4);
        // The size is a header of 96 bytes plus 64 configurations of 232 bytes: 96 + 14848 =
        // 14944. With less room only the status is filled in.
        if (word(requests.back(), 0) == kCvaGetAllConfig && outSize >= 14944) {
            std::memcpy(answer + 92, &count, 4);
            for (std::size_t i = 0; i < acceleratedAddresses.size() && i < 64; ++i) {
                // Configuration 1 starts at 96 + 232 = 328, which puts its address at 328 + 152 =
                // 480.
                std::uint8_t* configuration = answer + 96 + i * 232;
                std::memcpy(configuration + 152, &acceleratedAddresses[i], 4);
                std::uint32_t lineSize = 64, state = 1, algorithm = 2;
                std::memcpy(configuration + 220, &lineSize, 4);
                std::memcpy(configuration + 224, &state, 4);
                std::memcpy(configuration + 216, &algorithm, 4);
            }
        }
        *returned = outSize;
        return TRUE;
    }
};

// An operating-system disk with its SCSI address and vendor text.
struct Disk : Win32Internal::DeviceEndpoint {
    std::uint8_t address[4];
    std::string vendor;
    std::uint32_t vendorOffset = 40;

    BOOL control(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD*) override {
        std::uint8_t* answer = static_cast<std::uint8_t*>(out);
        if (code == IOCTL_SCSI_GET_ADDRESS && outSize >= 8) {
            // SCSI_ADDRESS starts with a 4-byte length, so port, path, target and unit follow from
            // byte 4.
            std::memcpy(answer + 4, address, 4);
            return TRUE;
        }
        if (code == IOCTL_STORAGE_QUERY_PROPERTY && outSize >= 128) {
            std::memcpy(answer + 12, &vendorOffset, 4);
            // The offset is always reported, but text is copied only if it starts inside the 128
            // bytes, and never beyond them. This lets a test announce a bad offset without this
            // class writing out of bounds.
            if (vendorOffset < 128) {
                std::memcpy(answer + vendorOffset, vendor.data(), std::min<std::size_t>(vendor.size(), 128 - vendorOffset));
            }
            return TRUE;
        }
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
};

// The resolver is a plain function pointer and carries no state of its own, so the devices it
// finds have to live in globals.
std::shared_ptr<CacheDriver> g_cache;
std::map<std::string, std::shared_ptr<Disk>> g_disks;

std::shared_ptr<Win32Internal::DeviceEndpoint> resolve(const char* name) {
    if (g_cache && std::string(name) == "\\\\.\\ZxCache") {
        return g_cache;
    }
    auto disk = g_disks.find(name);
    // An empty pointer means that no such device exists.
    return disk != g_disks.end() ? disk->second : nullptr;
}

class CacheVolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_cache = std::make_shared<CacheDriver>();
        g_disks.clear();
        // The earlier resolver is kept and put back in TearDown, so tests outside this fixture
        // find no devices, whatever the order of the run.
        previous_ = Win32Internal::setDeviceResolver(&resolve);
    }
    void TearDown() override {
        Win32Internal::setDeviceResolver(previous_);
        g_cache.reset();
        g_disks.clear();
    }
    Win32Internal::DeviceResolver previous_ = nullptr;
};

// Deliberately uses no fixture: with no resolver installed here, each entry has to notice the
// missing device by itself.
TEST(CacheVolumeAbsent, EveryEntryAnswersUnsupported) {
    std::list<CacheVolumeRecord> volumes;
    std::list<OsDiskRecord> disks;
    EXPECT_EQ(DexmoCacheDevicePresent(), kDXSErrUnsupported);
    EXPECT_EQ(DexmoCreateCacheVolume("1:0:2:0", "1:0:3:0", 1), kDXSErrUnsupported);
    EXPECT_EQ(DexmoDeleteCacheVolume("1:0:2:0"), kDXSErrUnsupported);
    EXPECT_EQ(DexmoGetCacheVolumes(volumes), kDXSErrUnsupported);
    EXPECT_EQ(DexmoGetOsDisks(disks), kDXSErrUnsupported);
    EXPECT_EQ(CreateFileA("\\\\.\\ZxCache", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CacheVolumeAddresses, InputAndOutputForms) {
    // The first part fills the lowest byte and the third part bits 16 to 23, so port 1 and target
    // 2 give 0x00020001. Input is decimal, while the formatted output is hexadecimal.
    EXPECT_EQ(parseVolumeAddress("1:0:2:0"), 0x00020001u);
    // Parts are not limited to a byte: 256 shifted left by 8 is 0x10000, the same bit as a third
    // part of 1.
    EXPECT_EQ(parseVolumeAddress("1:256:0:0"), parseVolumeAddress("1:0:1:0"));
    // Four times 255 yields the same value as the failure marker, so this address cannot be told
    // from a malformed one.
    EXPECT_EQ(parseVolumeAddress("255:255:255:255"), kBadVolumeAddress);
    EXPECT_EQ(parseVolumeAddress("1:0:2"), kBadVolumeAddress);
    EXPECT_EQ(parseVolumeAddress(nullptr), kBadVolumeAddress);
    EXPECT_EQ(formatVolumeAddress(0x000A0001u), "01:00:0A:00");
}

TEST_F(CacheVolumeTest, CreateSendsBothDescriptorsAndTheMode) {
    EXPECT_EQ(DexmoCacheDevicePresent(), kDXSInfoNoErr);
    // The backend volume comes first in the call but second in the request: target 3, the cache,
    // is found at 100 and target 2 at 172. Each address lies 8 bytes into its descriptor, which
    // start at 92 and 164.
    EXPECT_EQ(DexmoCreateCacheVolume("1:0:2:0", "1:0:3:0", 0x103), kDXSInfoNoErr);
    ASSERT_EQ(g_cache->requests.size(), 1u);
    const std::vector<std::uint8_t>& request = g_cache->requests[0];
    ASSERT_EQ(request.size(), 324u);
    EXPECT_EQ(word(request, 0), kCvaCreate);
    EXPECT_EQ(word(request, 4), 324u);
    EXPECT_EQ(word(request, 8), 92u);
    EXPECT_EQ(word(request, 92), 2u);  // cache descriptor
    EXPECT_EQ(word(request, 100), 0x00030001u);
    EXPECT_EQ(word(request, 164), 2u);  // backend descriptor
    EXPECT_EQ(word(request, 172), 0x00020001u);
    EXPECT_EQ(word(request, 308), 3u);  // low 8 bits of the mode

    g_cache->status = 17;
    EXPECT_EQ(DexmoCreateCacheVolume("1:0:2:0", "1:0:3:0", 1), 17u + kDXSDriverStatusBase);
    // The status is still 17 here, but a failed device call leaves no answer to read, so the
    // general error wins.
    g_cache->failControl = true;
    EXPECT_EQ(DexmoCreateCacheVolume("1:0:2:0", "1:0:3:0", 1), kDXSErrGeneral);
    EXPECT_EQ(DexmoCreateCacheVolume("bad", "1:0:3:0", 1), kDXSErrGeneral);
}

TEST_F(CacheVolumeTest, DeleteNamesTheTarget) {
    // This text parses to the failure marker, so it is turned down before anything reaches the
    // driver.
    EXPECT_EQ(DexmoDeleteCacheVolume("255:255:255:255"), kDXSErrUnsupported);
    EXPECT_TRUE(g_cache->requests.empty());
    EXPECT_EQ(DexmoDeleteCacheVolume("2:0:4:0"), kDXSInfoNoErr);
    ASSERT_EQ(g_cache->requests.size(), 1u);
    EXPECT_EQ(word(g_cache->requests[0], 0), kCvaDelete);
    // A delete request has its only descriptor at byte 12, and the address again follows 8 bytes
    // later, at 20.
    EXPECT_EQ(word(g_cache->requests[0], 12), 2u);
    EXPECT_EQ(word(g_cache->requests[0], 20), 0x00040002u);
    g_cache->status = 3;
    EXPECT_EQ(DexmoDeleteCacheVolume("2:0:4:0"), 3u + kDXSDriverStatusBase);
}

TEST_F(CacheVolumeTest, ListingKeepsAtMostSixtyFourVolumes) {
    g_cache->count = 2;
    g_cache->acceleratedAddresses = {0x000A0001u, 0x00000002u};
    std::list<CacheVolumeRecord> volumes;
    EXPECT_EQ(DexmoGetCacheVolumes(volumes), kDXSInfoNoErr);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_STREQ(volumes.front().deviceNode, "01:00:0A:00");
    EXPECT_EQ(volumes.front().address, 0x000A0001u);
    EXPECT_EQ(volumes.front().cacheLineSize, 64u);
    EXPECT_EQ(volumes.front().algorithm, 2u);

    volumes.clear();
    // The number of records follows the reported count, capped at 64, and not the two addresses
    // that were filled in.
    g_cache->count = 500;  // more than the buffer can carry
    EXPECT_EQ(DexmoGetCacheVolumes(volumes), kDXSInfoNoErr);
    EXPECT_EQ(volumes.size(), 64u);
    volumes.clear();
    // The count has to be treated as signed; read as unsigned, -3 would be a huge number and give
    // 64 records instead of none.
    g_cache->count = -3;
    EXPECT_EQ(DexmoGetCacheVolumes(volumes), kDXSInfoNoErr);
    EXPECT_TRUE(volumes.empty());
    g_cache->status = 9;
    EXPECT_EQ(DexmoGetCacheVolumes(volumes), 9u + kDXSDriverStatusBase);
}

TEST_F(CacheVolumeTest, OsDisksOfKnownVendorsOnly) {
    // Disks differ in their target number only, so the address text shows which disk a record came
    // from.
    auto disk = [](std::uint8_t target, const std::string& vendor) {
        auto d = std::make_shared<Disk>();
        const std::uint8_t address[4] = {1, 0, target, 0};
        std::memcpy(d->address, address, 4);
        d->vendor = vendor;
        return d;
    };
    g_disks["\\\\.\\PhysicalDrive0"] = disk(2, "ZX      ");
    // The match respects letter case, so this disk is left out.
    g_disks["\\\\.\\PhysicalDrive1"] = disk(3, "fusion");
    g_disks["\\\\.\\PhysicalDrive5"] = disk(10, "ACME Fusion");  // cut at the blank: "ACME"
    // The known name may stand anywhere in the text, and the stored vendor is cut to 15
    // characters.
    g_disks["\\\\.\\PhysicalDrive7"] = disk(11, "XXFusionIOXXXXXXXXXXXX");  // longer than the field
    auto unterminated = disk(12, "QQQQQZXQ");
    unterminated->vendorOffset = 120;  // runs to the end of the answer, unterminated
    g_disks["\\\\.\\PhysicalDrive9"] = unterminated;
    auto outside = disk(13, "ZX");
    outside->vendorOffset = 4000;  // points outside the answer
    g_disks["\\\\.\\PhysicalDrive10"] = outside;

    std::list<OsDiskRecord> disks;
    EXPECT_EQ(DexmoGetOsDisks(disks), kDXSInfoNoErr);
    // Disks 0, 7 and 9 remain. The missing numbers between them must not end the scan, and the
    // records come in order of disk number.
    ASSERT_EQ(disks.size(), 3u);
    const OsDiskRecord& zx = disks.front();
    EXPECT_STREQ(zx.name, "Disk0");
    EXPECT_STREQ(zx.vendor, "ZX");
    EXPECT_EQ(zx.vendorCode, 1u);
    EXPECT_STREQ(zx.addressText, "01:00:02:00");
    const OsDiskRecord& fusion = *std::next(disks.begin());
    EXPECT_STREQ(fusion.name, "Disk7");
    EXPECT_STREQ(fusion.vendor, "XXFusionIOXXXXX");
    EXPECT_EQ(fusion.vendorCode, 2u);
    EXPECT_STREQ(disks.back().name, "Disk9");
    EXPECT_STREQ(disks.back().vendor, "QQQQQZXQ");
}

}  // namespace

}  // namespace CacheVolumeTestFile
