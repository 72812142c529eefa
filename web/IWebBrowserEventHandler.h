#pragma once

// A live browser view as the program-wide registry sees it.
class IWebBrowserEventHandler
{
public:
    virtual ~IWebBrowserEventHandler() = default;
    virtual void createBrowser() = 0;
    virtual void loginChanged(bool signedIn) = 0;
    virtual void reload() = 0;
    virtual void flushPage() = 0;
    virtual void closeBrowser() = 0;
};
