#pragma once
// The presenters of the controller's two bad block tables: each fetches its
// table from the page's controller when it is made and shows it in its dialog.
// Create(page); the dialogs library fills the factory slots.
#include "zqlink/applet/StoragePresenters.h"

class StoragePage;

class RebuildBadBlockPresenter : public PresenterFactorySlot<RebuildBadBlockPresenter, StoragePage*> {
public:
    virtual ~RebuildBadBlockPresenter() = default;
    // Runs the dialog: true when it ended with OK; false without a table.
    virtual bool Show() = 0;
};

class WriteBackBadBlockPresenter : public PresenterFactorySlot<WriteBackBadBlockPresenter, StoragePage*> {
public:
    virtual ~WriteBackBadBlockPresenter() = default;
    virtual bool Show() = 0;
};
