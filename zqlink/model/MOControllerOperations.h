// The controller's operations as one implementation overrides them: this list
// is read inside the class body of each implementation (the local controller
// of the agent and the controller proxy of the applet), so that both declare
// what CMOController leaves pure from one place. No include guard: it is meant
// to be read once per class.
CMOLogDrive* CreateDriveGroup(const CMOPhyDeviceList& devices, std::uint32_t raidLevel, std::uint32_t sizeMB,
                              std::uint32_t writeMode, MOStatusHandle& status) override;
CMOLogDrive* CreateLogDrive(const CMOPartitionList& partitions, std::uint32_t raidLevel, std::uint32_t sizeMB,
                            std::uint32_t writeMode, MOStatusHandle& status) override;
VertexProposalList GetVertexProposals(MOStatusHandle& status) override;
RaidOptionList GetRaidOptionsForDevices(const CMOPhyDeviceList& devices, MOStatusHandle& status) override;
RaidOptionList GetRaidOptionsForPartitions(const CMOPartitionList& partitions, MOStatusHandle& status) override;
std::int32_t SetBatteryEnabled(std::int32_t value, MOStatusHandle& status) override;
std::int32_t SetFaultManagement(std::int32_t value, MOStatusHandle& status) override;
std::int32_t SetAutoRebuild(std::int32_t value, MOStatusHandle& status) override;
std::int32_t SetDisconnectFirst(std::int32_t value, MOStatusHandle& status) override;
std::uint8_t SetRebuildRate(std::uint8_t value, MOStatusHandle& status) override;
std::uint32_t SetStripeSize(std::uint32_t value, MOStatusHandle& status) override;
std::uint32_t SetStartupMode(std::uint32_t value, MOStatusHandle& status) override;
std::uint32_t SetDeviceSpinUp(std::uint32_t value, MOStatusHandle& status) override;
std::uint8_t SetSpinInterval(std::uint8_t value, MOStatusHandle& status) override;
std::int32_t LockConfiguration(const FNCString& owner, MOStatusHandle& status) override;
void UnlockConfiguration(const FNCString& owner, MOStatusHandle& status) override;
void GetRebuildBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status) override;
void GetWriteBackBadBlockTable(MOBadBlockTable& table, MOStatusHandle& status) override;
FNCString GetHostDiskName(MOStatusHandle& status) override;
std::uint32_t GetMemorySize(MOStatusHandle& status) override;
std::uint32_t SetChannelMode(std::uint8_t channel, std::uint32_t mode, MOStatusHandle& status) override;
std::uint32_t SetChannelParameter(std::uint8_t channel, std::uint32_t value, MOStatusHandle& status) override;
std::int32_t RefreshStatus(std::int32_t flag, MOStatusHandle& status) override;
