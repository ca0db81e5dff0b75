#pragma once
// A small database for the record set tests: folders with a key the database
// assigns and hosts keyed by their address.
#include "platform/dao/Dao.h"

#include <gtest/gtest.h>

#include <string>

namespace daotest {

class Folder : public CDaoRecordset {
public:
    using CDaoRecordset::CDaoRecordset;
    std::string GetDefaultSQL() override { return "[Folders]"; }
    void DoFieldExchange(CDaoFieldExchange* pFX) override
    {
        DFX_Long(pFX, "[Id]", m_Id);
        DFX_Text(pFX, "[Name]", m_Name);
        DFX_Long(pFX, "[Parent]", m_Parent);
        DFX_Bool(pFX, "[Open]", m_Open);
    }
    LONG m_Id = 0;
    std::string m_Name;
    LONG m_Parent = 0;
    BOOL m_Open = FALSE;
};

class Host : public CDaoRecordset {
public:
    using CDaoRecordset::CDaoRecordset;
    std::string GetDefaultSQL() override { return "[Host]"; }
    void DoFieldExchange(CDaoFieldExchange* pFX) override
    {
        DFX_Text(pFX, "[Alias]", m_Alias);
        DFX_Long(pFX, "[IpAddress]", m_IpAddress);
    }
    std::string m_Alias;
    LONG m_IpAddress = 0;
};

// The file, its schema, and the database opened on it.
class DaoTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::string path;
    CDaoDatabase db;
};

// Adds a folder; answers its [Id].
LONG AddFolder(CDaoDatabase& db, const std::string& name, LONG parent);

// The code of the CDaoException that `f` throws, 0 when it throws none.
template <class F>
long DaoErrorOf(F&& f)
{
    try {
        f();
    } catch (const CDaoException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

} // namespace daotest
