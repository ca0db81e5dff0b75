#pragma once
// Resource ids of the applet host.
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDP_OLE_INIT_FAILED = 100;
constexpr unsigned IDS_STANDALONE_UNSUPPORTED = 9314;
