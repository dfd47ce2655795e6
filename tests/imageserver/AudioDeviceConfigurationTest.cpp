#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "imageserver/AudioDeviceConfiguration.h"

TEST(AudioDeviceConfigurationTest, PortTextIsReadLikeAtoi)
{
    const struct
    {
        const char* pszText;
        int nPort;
    } cases[] = {
        {"8080", 8080}, {"  \t8080", 8080}, {"8080abc", 8080},        {"+81", 81}, {"-5", -5}, {"abc", 0},
        {"", 0},        {" x12", 0},        {"99999999999", INT_MAX},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.nPort, CmAudioDeviceConfiguration::ParsePort(c.pszText)) << "\"" << c.pszText << "\"";
    }
}

TEST(AudioDeviceConfigurationTest, ReadsTheElementsAConnectNeeds)
{
    CmAudioDeviceConfiguration configuration;
    ASSERT_TRUE(configuration.ReadConnectElements(
        "<audiodevice><displayname>Hall</displayname><guid>{G-1}</guid>"
        "<hostname>server.example</hostname><port> 4321x</port><connectparam>a=b</connectparam>"
        "<extra/></audiodevice>"));
    EXPECT_EQ("{G-1}", configuration.sGuid);
    EXPECT_EQ("server.example", configuration.sHostName);
    EXPECT_EQ(4321, configuration.nPort);
    EXPECT_EQ("a=b", configuration.sConnectParam);

    // A document that lacks one of them leaves the values as they were.
    EXPECT_FALSE(configuration.ReadConnectElements(
        "<audiodevice><guid>{G-2}</guid><hostname>h</hostname><connectparam/></audiodevice>"));
    EXPECT_EQ("{G-1}", configuration.sGuid);

    std::string sConnectParam = "unchanged";
    EXPECT_TRUE(CmAudioDeviceConfiguration::ReadConnectParam("<audiodevice><connectparam></connectparam></audiodevice>",
                                                             sConnectParam));
    EXPECT_EQ("", sConnectParam);
    EXPECT_FALSE(
        CmAudioDeviceConfiguration::ReadConnectParam("<camera><connectparam>x</connectparam></camera>", sConnectParam));
}

TEST(AudioDeviceConfigurationTest, GotoWindowIsAnOptionalOnOrOff)
{
    const struct
    {
        const char* pszXml;
        bool bRead;
        bool bEnabled;
    } cases[] = {
        {"<audiodevice><gotowindow>off</gotowindow></audiodevice>", true, false},
        {"<audiodevice><gotowindow> No </gotowindow></audiodevice>", true, false},
        {"<audiodevice><gotowindow>0</gotowindow></audiodevice>", true, false},
        {"<audiodevice><gotowindow>ON</gotowindow></audiodevice>", true, true},
        {"<audiodevice><gotowindow>yes</gotowindow></audiodevice>", true, true},
        {"<audiodevice><gotowindow>sometimes</gotowindow></audiodevice>", false, true},
        {"<audiodevice><guid>{G-1}</guid></audiodevice>", false, true},
        {"<camera><gotowindow>off</gotowindow></camera>", false, true},
        {"not xml", false, true},
    };
    for (const auto& c : cases)
    {
        bool bEnabled = true;
        EXPECT_EQ(c.bRead, CmAudioDeviceConfiguration::ReadGotoWindow(c.pszXml, bEnabled)) << c.pszXml;
        EXPECT_EQ(c.bEnabled, bEnabled) << c.pszXml;
    }
}
