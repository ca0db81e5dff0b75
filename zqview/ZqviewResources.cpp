#include "zqview/ZqviewApp.h"

#include "zqview/Resource.h"

HINSTANCE RegisterZqviewResources()
{
    hd::ui::ResourceModule m;
    m.name = "zqview";
    m.strings = {
        {IDR_MAINFRAME, "ZQ410\n\nZq410\n\n\nZq410.Document\nZq410 Document"},
        {IDP_OLE_INIT_FAILED, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
        {IDS_STANDALONE_UNSUPPORTED,
         "Applet Standalone operation unsupported. Please use the Navdesk to launch the ZQ410 applet."},
    };
    return hd::ui::RegisterResources(std::move(m));
}
