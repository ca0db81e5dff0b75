#pragma once
// The presenters of the controller's two bad block tables: the blocks found
// bad while reconstructing, and those of the write-back cache. Each reads its
// table when it is made and shows it in its table dialog. The dialogs library
// fills the factory slots; while a slot is empty Create answers null.
#include "zqlink/applet/StoragePresenters.h"

class StoragePage;

// Create(page): the table of the page's controller.
class RebuildBadBlockPresenter : public PresenterFactorySlot<RebuildBadBlockPresenter, StoragePage*> {
public:
    virtual ~RebuildBadBlockPresenter() = default;
    // Runs the table dialog: true when it ended with OK; false when the table
    // could not be read and nothing was shown.
    virtual bool Show() = 0;
};

class WriteBackBadBlockPresenter : public PresenterFactorySlot<WriteBackBadBlockPresenter, StoragePage*> {
public:
    virtual ~WriteBackBadBlockPresenter() = default;
    virtual bool Show() = 0;
};
