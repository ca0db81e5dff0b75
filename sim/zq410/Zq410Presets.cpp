/*
 * Builds emulated controllers from a preset name and can put an existing one back to a preset.
 * MakeEmulator checks the name and lets state restored from the database win over the preset; only
 * a fresh "default" controller goes through BuildDefault. ResetToPreset builds a second emulator
 * the same way and has the existing one adopt its state.
 */
#include "sim/zq410/Zq410Presets.h"

namespace hd::zq410 {

namespace {

struct DiskModel {
    std::uint32_t lastLba;
    const char* product;
    const char* revision;
};

// 2, 4 and 9 GB disks of three makes.
constexpr DiskModel kSmall{0x003FFFFF, "HX-2100W", "4.12"};
constexpr DiskModel kMedium{0x007FFFFF, "HX-4300W", "4.20"};
constexpr DiskModel kLarge{0x011FFFFF, "ST-9100WD", "0117"};

DeviceSpec Disk(const DiskModel& model, const char* vendor)
{
    DeviceSpec spec;
    spec.lastLba = model.lastLba;
    spec.vendor = vendor;
    spec.product = model.product;
    spec.revision = model.revision;
    return spec;
}

void BuildDefault(Emulator& emu)
{
    for (int c = 0; c < 3; ++c) {
        emu.InsertDevice(c, 0, Disk(kMedium, "HALVERN"));
        emu.InsertDevice(c, 1, Disk(kMedium, "HALVERN"));
        emu.InsertDevice(c, 2, Disk(kSmall, "HALVERN"));
        emu.InsertDevice(c, 3, Disk(kLarge, "SEGWIN"));
    }
    const std::uint32_t member = kMedium.lastLba + 1;
    emu.CreateSystemDrive(5, {{0, 0}, {1, 0}, {2, 0}}, member, true);
    emu.CreateSystemDrive(1, {{0, 1}, {1, 1}}, member);
    // State 0x10 is what the automatic rebuild looks for in a spare. This disk is the same model
    // as the drive members, so it has enough blocks to replace one of them.
    emu.SetDeviceState(2, 1, 0x10);
    emu.SetAutoRebuild(true);
}

} // namespace

std::vector<std::string> PresetNames() { return {"default", "bare", "empty"}; }

bool IsPreset(const std::string& name)
{
    for (const auto& n : PresetNames())
        if (n == name)
            return true;
    return false;
}

std::unique_ptr<Emulator> MakeEmulator(const std::string& preset, const std::string& databasePath)
{
    if (!IsPreset(preset))
        return nullptr;
    EmulatorOptions options;
    options.databasePath = databasePath;
    options.defaultDevices = preset == "bare";
    auto emu = std::make_unique<Emulator>(options);
    if (!emu->RestoredFromDatabase() && preset == "default")
        BuildDefault(*emu);
    return emu;
}

bool ResetToPreset(Emulator& emu, const std::string& preset)
{
    // Built before `emu` is touched, so an unknown name leaves the controller as it was.
    std::unique_ptr<Emulator> fresh = MakeEmulator(preset, std::string());
    if (!fresh)
        return false;
    emu.AdoptState(*fresh);
    return true;
}

} // namespace hd::zq410
