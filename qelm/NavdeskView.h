#pragma once
// The console's view: a form (dialog 101) whose only control is the
// navigation tree. Its commands come with the view's own work; here it holds
// the tree, sizes it and hands its height to the frame.
#include "platform/ui/Afx.h"
#include "qelm/NavTree.h"

namespace qelm {

class CNavdeskDoc : public CDocument {
public:
    BOOL OnNewDocument() override;
};

class CNavdeskView : public CFormView {
public:
    CNavdeskView();
    CNavTree& Tree() { return m_tree; }
    BOOL IsTreeVisible() const { return m_bTreeVisible; }
    BOOL IsToolbarVisible() const { return m_bToolbarVisible; }

    void DoDataExchange(CDataExchange* dx) override;
    void OnInitialUpdate() override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    // The frame's closing: the storage windows the tree holds close (the view stays).
    void OnClose() override;

private:
    CNavTree m_tree;
    BOOL m_bTreeVisible = TRUE;
    BOOL m_bToolbarVisible = TRUE;
};

} // namespace qelm
