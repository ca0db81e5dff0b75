// The logical drive's operations as one implementation overrides them: this
// list is read inside the class body of each implementation (the local drive
// of the agent and the drive proxy of the applet), so that both declare what
// CMOLogDrive leaves pure from one place. No include guard: it is meant to be
// read once per class.
std::uint32_t SetWriteMode(std::uint32_t mode, MOStatusHandle& status) override;
std::uint8_t GetRebuildProgress(MOStatusHandle& status) override;
std::uint8_t GetParityCheckProgress(MOStatusHandle& status) override;
std::uint8_t GetInitializeProgress(MOStatusHandle& status) override;
std::int32_t GetParityCheckMode(MOStatusHandle& status) override;
std::uint32_t GetStatCounter0Bytes(MOStatusHandle& status) override;
std::uint32_t GetStatCounter1Bytes(MOStatusHandle& status) override;
std::uint32_t GetStatCounter2Bytes(MOStatusHandle& status) override;
std::uint32_t GetStatCounter3Bytes(MOStatusHandle& status) override;
std::uint32_t GetStatCounter4(MOStatusHandle& status) override;
std::uint32_t GetLocalStatCounter(std::uint32_t index, MOStatusHandle& status) override;
std::int32_t StartConsistencyCheck(std::int32_t repair, MOStatusHandle& status) override;
std::int32_t StartInitialize(MOStatusHandle& status) override;
std::int32_t ControlRebuild(MOStatusHandle& status) override;
std::int32_t StopInitialize(MOStatusHandle& status) override;
