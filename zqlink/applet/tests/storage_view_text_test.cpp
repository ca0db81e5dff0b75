/*
 * Checks the functions that turn states, RAID levels, sizes and missing objects into the picture
 * indexes and texts of the storage view, without a controller or window. One test picks the
 * function by a name in its table; the other stores finished results while the table is built.
 * Both include values outside the known range, which must give a fallback.
 */
#include "zqlink/applet/StorageViewText.h"

#include <gtest/gtest.h>

#include <string>

using namespace storageview;

TEST(StorageViewText, PictureIndexes)
{
    struct Case {
        const char* mapping;
        int input;
        int expected;
    };
    const Case cases[] = {
        {"device", 0, 5},     {"device", 1, 3},    {"device", 2, 6},      {"device", 3, 4},   {"device", 4, 0},
        {"device", 5, 7},     {"device", 6, 8},    {"device", 7, 1},      {"device", 8, 10},  {"device", 9, 11},
        {"device", 10, 12},   {"device", 11, 13},  {"device", 12, 3},     {"device", -1, 3},  {"disk", 0, 3},
        {"disk", 1, 2},       {"disk", 2, 0},      {"disk", 3, 1},        {"disk", 4, 5},     {"disk", 5, 4},
        {"disk", 6, 3},       {"disk", -7, 3},     {"raid", 0, 0},        {"raid", 1, 1},     {"raid", 5, 3},
        {"raid", 6, 2},       {"raid", 7, 4},      {"raid", 255, 0},      {"controller", 0, 0},
        {"controller", 1, 1}, {"controller", 2, 3}, {"controller", 3, 4}, {"controller", -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mapping) + " " + std::to_string(c.input));
        const std::string m = c.mapping;
        // A name other than the first three falls through to the controller mapping, called with
        // its flag off.
        const int got = m == "device" ? DeviceStateImage(c.input)
                        : m == "disk" ? VirtualDiskStateImage(c.input)
                        : m == "raid" ? RaidLevelImage(c.input)
                                      : ControllerImageIndex(c.input, false);
        EXPECT_EQ(got, c.expected);
    }
    // With the flag on, state 0 gives 4 instead of 0.
    EXPECT_EQ(ControllerImageIndex(0, true), 4);
}

TEST(StorageViewText, Texts)
{
    struct Case {
        FNCString got;
        const char* expected;
    };
    // Megabytes multiplies block size by block count and divides by 1048576: 4096 times 4294967295
    // gives about 16777216 MB. From 1000 MB on, the text divides by 1000, hence 16777.22 GB.
    const Case cases[] = {
        {CapacityText(999), "999.00 MB"},
        {CapacityText(1000), "1.00 GB"},
        {CapacityText(1500), "1.50 GB"},
        {CapacityText(0), "0.00 MB"},
        {CapacityText(Megabytes(512, 2097152)), "1.02 GB"},      // 1024 MB
        {CapacityText(Megabytes(512, 0x7FFFFF)), "4.10 GB"},     // 4095.9995 MB: the fraction counts
        {CapacityText(Megabytes(512, 2045952)), "999.00 MB"},    // exactly 999 MB
        {CapacityText(Megabytes(4096, 0xFFFFFFFFu)), "16777.22 GB"}, // past 32 bits in bytes
        {RaidText(6), "0+1"},
        {RaidText(7), "JBOD"},
        {RaidText(8), ""},
        {RaidText(255), ""},
        {DeviceStateText(7), "Reconstructing"},
        {DeviceStateText(42), "Unknown"},
        {VirtualDiskStateText(1), "Reduced"},
        {VirtualDiskStateText(5), "Initializing"},
        {VirtualDiskStateText(9), "Unknown"},
        {DeviceDescription(nullptr), " "},
        {VirtualDiskDescription(nullptr), ""},
        {ControllerDescription(nullptr), ""},
        {DeviceLabel(nullptr), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.got.Data()), c.expected);
}
