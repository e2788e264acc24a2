/*
 * Builds small device trees by hand, runs the capture classes over them and compares the text they
 * write, once as ini script and once as XML. Most tests construct a section object straight from a
 * device and read its output back through written(); one drives ConfigCapture from the root down
 * to a real file and looks at the reported warning. Several tests change attributes on devices
 * already captured. Each such change is followed by a new read or a new object before the text is
 * compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture_tree.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/capture/config_capture.h"
#include "frontend/script/error_reporter.h"
#include "test_support.h"

namespace CaptureSectionsTestFile {

using namespace CaptureTree;

namespace {

// Returns what a record writes, as a string. Any type with writeXml and writeIni taking a FILE*
// fits, so the same helper serves a whole controller, an array or a single logical drive.
template <class Record>
std::string written(const Record& record, bool xml)
{
    std::FILE* file = std::tmpfile();
    // The marker text takes the place of the output, so an exact comparison fails with a readable
    // reason instead of the test crashing on a null stream.
    if (file == nullptr)
        return "<no file>";
    if (xml)
        record.writeXml(file);
    else
        record.writeIni(file);
    std::string text;
    // After writing, the position stands at the end of the stream. C also demands a repositioning
    // call between output and input on one stream, so reading without it would give nothing
    // reliable.
    std::rewind(file);
    // The character is held in an int because EOF lies outside the range of unsigned char; in a
    // plain char, the byte 0xFF could be taken for the end of the file.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text += static_cast<char>(c);
    // Closing also deletes the file, as tmpfile promises, so nothing is left behind.
    std::fclose(file);
    return text;
}

// Adds a controller whose status is not OK and whose state is the one given. It carries an array,
// a data drive, an unassigned drive and a rebuild priority on purpose: the tests look for what a
// blocked controller leaves out, which proves something only if the tree holds it.
DevicePtr blockedController(const DevicePtr& root, const char* state)
{
    DevicePtr device = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                           {{"ATTR_NAME_SLOT", "4"},
                            {"ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL"},
                            {"ATTR_NAME_CONTROLLER_NAME", "Kestrel 900"},
                            {"ATTR_NAME_FIRMWARE_VERSION", "7.00"},
                            {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_OK"},
                            {"ATTR_NAME_CONTROLLER_STATE", state},
                            {"ATTR_NAME_DRIVER_NAME", "kestrel"},
                            {"ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE"},
                            {"ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED",
                             "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE"},
                            {"ATTR_NAME_REBUILD_PRIORITY", "ATTR_VALUE_REBUILD_PRIORITY_LOW"}});
    // The firmware family goes in as a private attribute, which the device takes through a
    // different call and value type from the public ones above.
    setPrivate(device, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK");
    DevicePtr array = add(device, "ATTR_VALUE_TYPE_ARRAY", {{"ATTR_NAME_ARRAY_LABEL", "A"}});
    // drive() first hangs the new drive below the controller, then the association links it to the
    // array. Bay 1 becomes array data here and bay 2 stays unassigned on the next line, so both
    // kinds of section have something they could write.
    associate(array, "ASSOCIATION_DATA_DRIVE", {drive(device, "1I", "1", "1")});
    associate(device, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", {drive(device, "1I", "1", "2")});
    return device;
}

} // namespace

TEST(CaptureSections, UpgradeRequiredControllerIsCommentsOnly)
{
    DevicePtr root = makeRoot();
    CaptureController controller(
        blockedController(root, "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION"));
    // Apart from the leading blank line, each expected line starts with a semicolon. The array and
    // the LOW rebuild priority of the tree do not appear, not even as comments. Password and
    // master key show as a row of x, and the missing driver version leaves an empty value with its
    // trailing space.
    EXPECT_EQ(written(controller, false),
              "\n; Controller Specifications\n"
              "; Controller ZX Kestrel 900, RAID Stack Version 7.00\n"
              "; APPLICATION UPGRADE REQUIRED: This controller has been configured with a more recent version of "
              "software.\n"
              "; \tTo prevent data loss, configuration changes to this controller are not allowed.\n"
              "; \tPlease upgrade to the latest version to be able to configure this controller.\n"
              "; DriverName kestrel\n"
              "; DriverVersion \n"
              "; SSDArdent Not Supported\n"
              "; Encryption Parameters\n"
              "; Encryption= On\n"
              "; EncryptionCryptoPasswordSet= xxxxxxxxxx\n"
              "; EncryptionMasterKey= xxxxxxxxxx\n"
              "; EncryptionKeyManager= Remote\n"
              "; AllowPlainText= On\n");
    // The XML keeps the Controller element but puts only comments in it. The three warning lines
    // of the ini form are joined into one, with spaces for the line breaks and tabs. The driver,
    // SSDArdent, password and master key lines belong to the ini form alone.
    EXPECT_EQ(written(controller, true),
              "<Controller ID=\"SLOT 4\">\n"
              "\t<!-- Controller ZX Kestrel 900, RAID Stack Version 7.00 -->\n"
              "\t<!-- APPLICATION UPGRADE REQUIRED: This controller has been configured with a more recent version "
              "of software. To prevent data loss, configuration changes to this controller are not allowed. Please "
              "upgrade to the latest version to be able to configure this controller.-->\n"
              "\t<!-- Encryption= On -->\n"
              "\t<!-- EncryptionKeyManager= Remote -->\n"
              "\t<!-- AllowPlainText= On-->\n"
              "</Controller>\n\n");
}

TEST(CaptureSections, IncompatibleCacheModuleBlocksTheController)
{
    DevicePtr root = makeRoot();
    CaptureController controller(
        blockedController(root, "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED"));
    const std::string text = written(controller, false);
    // The search string runs on into the DriverName line, so it also pins that nothing comes
    // between the warning and the driver. The space before the first line break is part of the
    // expected text.
    EXPECT_NE(text.find("; INCOMPATIBLE CACHE MODULE ATTACHED to this controller. \n"
                        "; Access to all storage connected to this controller has been disabled.\n"
                        "; Replace the Cache Module to re-enable all storage.\n"
                        "; DriverName kestrel\n"),
              std::string::npos)
        << text;
    // The equals sign matters: the comment heading contains the word Controller too, and only the
    // command form with its sign must be absent.
    EXPECT_EQ(text.find("Controller="), std::string::npos);
    EXPECT_EQ(text.find("Array"), std::string::npos);
    EXPECT_EQ(text.find("Unassigned"), std::string::npos);
    const std::string xml = written(controller, true);
    EXPECT_NE(xml.find("\t<!-- INCOMPATIBLE CACHE MODULE ATTACHED to this controller. Access to all storage connected to "
                       "this controller has been disabled. Replace the Cache Module to re-enable all storage.-->\n"),
              std::string::npos)
        << xml;
    // blockedController sets a rebuild priority, so the element is missing because the controller
    // is blocked and not because there was no value.
    EXPECT_EQ(xml.find("<RebuildPriority>"), std::string::npos);
    EXPECT_EQ(xml.find("<Array"), std::string::npos);

    // Only a controller that is not OK is blocked; a newer-software state alone is only warned about.
    set(controller.getDevice(), "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    // The state attribute still names the incompatible module; only the status has changed.
    // Reading into the same object also shows that the blocked outcome of the first read does not
    // stick.
    controller.read(controller.getDevice());
    EXPECT_NE(written(controller, false).find("Controller= SLOT 4\n"), std::string::npos);
}

TEST(CaptureSections, NeedsNewerSoftwareIsWarnedAndStillWritten)
{
    ScratchFolder folder;
    DevicePtr root = makeRoot();
    // The returned device is not needed, since the controller already hangs below root and
    // captureFrom starts there.
    blockedController(root, "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    const std::string path = folder.file("cap.xml");
    {
        // The nested scopes set the order of destruction: the capture goes before the reporter it
        // was given, and both are gone before the file is read back.
        ErrorReporter reporter(folder.file("error.ini").c_str());
        {
            ConfigCapture capture(path.c_str(), true, false, false, reporter);
            capture.captureFrom(root);
            // An assertion that stops the test, because writing and closing after a failed capture
            // would only add misleading failures.
            ASSERT_FALSE(capture.failed());
            capture.writeXml();
            EXPECT_TRUE(capture.close());
        }
        // The size must hold before entries()[0] is touched. The single entry has isError false
        // and hasErrors stays false, so this state counts as a warning and the file is still
        // written.
        ASSERT_EQ(reporter.entries().size(), 1u);
        EXPECT_FALSE(reporter.entries()[0].isError);
        EXPECT_EQ(reporter.entries()[0].code, 3033);
        EXPECT_STREQ(reporter.entries()[0].detail.c_str(), " Controller: \"SLOT 4\"");
        EXPECT_FALSE(reporter.hasErrors);
    }
    const std::string file = readFile(path);
    EXPECT_NE(file.find("<Controller ID=\"SLOT 4\">\n"), std::string::npos);
    const std::string end = "</Controller>\n\n</Config.document>\n";
    // Without this guard the unsigned subtraction below would wrap for a short file, and substr
    // would throw instead of giving a clear failure.
    ASSERT_GE(file.size(), end.size());
    EXPECT_EQ(file.substr(file.size() - end.size()), end);
}

TEST(CaptureSections, ControllerCacheAndSurfaceScanLines)
{
    DevicePtr root = makeRoot();
    DevicePtr device = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                           {{"ATTR_NAME_SLOT", "1"},
                            {"ATTR_NAME_CACHE_STATUS", "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED"},
                            {"ATTR_NAME_NO_BATTERY_WRITE_CACHE", "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED"}});
    // Support for the no-battery cache is declared and the setting is enabled, yet the
    // NOT_CONFIGURED cache status must keep NoBatteryWriteCache out of the XML further down. The
    // same two values do produce a line once the status is OK.
    setPrivate(device, "ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
               "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE");
    setPrivate(device, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_DISABLED");
    CaptureController notConfigured(device);
    // Name, firmware and driver were never set, so their places stay empty. No firmware family is
    // set either, and the heading reads FirmwareVersion where the VELTOSK controller above reads
    // RAID Stack Version. The only commands left are the controller itself and
    // PredictiveSpareActivation, whose value was given.
    EXPECT_EQ(written(notConfigured, false),
              "\n; Controller Specifications\n"
              "; Controller ZX , FirmwareVersion \n"
              "; DriverName \n"
              "; DriverVersion \n"
              "; SSDArdent Not Supported\n"
              "Controller= SLOT 1\n"
              "; ReadCache= \n"
              "; WriteCache= \n"
              // Values the controller did not give are comments, never empty commands.
              "; RebuildPriority= \n"
              "; ExpandPriority= \n"
              "; SurfaceScanMode= \n"
              "; SurfaceScanDelay= \n"
              "PredictiveSpareActivation= Disable\n");
    const std::string xml = written(notConfigured, true);
    EXPECT_NE(xml.find("\t<!-- ReadCache  -->\n\t<!-- WriteCache  -->\n\t<!-- RebuildPriority -->\n"
                       "\t<!-- ExpandPriority -->\n\t<!-- SurfaceScanMode -->\n"
                       "\t<!-- SurfaceScanDelay -->\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("NoBatteryWriteCache"), std::string::npos);

    // A configured cache writes the no-battery setting; a ratio without sizes
    // on one side writes no cache line.
    setAll(device, {{"ATTR_NAME_CACHE_STATUS", "ATTR_VALUE_CACHE_STATUS_OK"},
                    {"ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", "1"},
                    {"ATTR_NAME_SURFACE_ANALYSIS_DELAY", "9"}});
    // The two delay attributes hold 1 and 9, and the expected result is SurfaceScanMode High with
    // no delay line at all, neither as command nor as comment.
    CaptureController configured(device);
    const std::string text = written(configured, false);
    EXPECT_NE(text.find("SurfaceScanMode= High\nNoBatteryWriteCache= Enabled\n"), std::string::npos) << text;
    // Unlike the first capture, which wrote an empty ReadCache comment, a configured cache with no
    // ratio drops the name altogether.
    EXPECT_EQ(text.find("ReadCache"), std::string::npos);
    EXPECT_EQ(text.find("SurfaceScanDelay"), std::string::npos);
}

TEST(CaptureSections, ArrayAndLogicalDriveRules)
{
    DevicePtr root = makeRoot();
    DevicePtr controller = add(root, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                               {{"ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE"}});
    // Free space of -3 blocks is expected as -1 KB: two blocks of 512 bytes make one KB, and -3 /
    // 2 truncates toward zero in C++. Flooring, as a right shift would do, gives -2 and breaks
    // both expected texts.
    DevicePtr arrayDevice = add(controller, "ATTR_VALUE_TYPE_ARRAY",
                                {{"ATTR_NAME_ARRAY_LABEL", "D"},
                                 {"ATTR_NAME_ACCELERATION_MODE", "ATTR_VALUE_ACCELERATION_MODE_INDEPENDENT"},
                                 {"ATTR_NAME_FREE_BLOCKS", "-3"}});
    // At 512 bytes a block, 500118192 blocks are 256060514304 bytes, printed as 256.0 GB in
    // decimal units.
    DevicePtr first = drive(controller, "1I", "1", "1", "500118192", "ATTR_VALUE_INTERFACE_SAS_SSD");
    set(first, "ATTR_NAME_CARRIER_AUTHENTICATION_STATUS", "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL");
    associate(arrayDevice, "ASSOCIATION_DATA_DRIVE", {first, drive(controller, "1I", "1", "2", "500118192",
                                                                   "ATTR_VALUE_INTERFACE_SAS_SSD")});
    // Three spares show the separators: the ini line joins them with a comma and a space, the XML
    // element with a space only, although the XML Drive element beside it does use commas.
    associate(arrayDevice, "ASSOCIATION_SPARE_DRIVE",
              {drive(controller, "1I", "1", "3"), drive(controller, "1I", "1", "4"), drive(controller, "1I", "1", "5")});
    // Shared by both logical drives, so the differences in their output come from the attributes
    // set afterwards. 2048 blocks of 512 bytes give Size 1 in MiB, and a stripe of 32 blocks is
    // written as 16 KB; Sectors passes through unchanged.
    const Attributes common = {{"ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED"},
                               {"ATTR_NAME_RAID", "ATTR_VALUE_RAID_6"},
                               {"ATTR_NAME_SECTORS", "32"},
                               {"ATTR_NAME_STRIPE_SIZE", "32"},
                               {"ATTR_NAME_USEABLE_BLOCKS", "2048"}};
    DevicePtr ssdCache = add(arrayDevice, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", common);
    // Drive number 0 is written as LogicalDrive 1, so the output counts from one. The status adds
    // the Rapid Parity text to the ini heading, and the parity group count yields a line that the
    // second drive, which has no count, does not get.
    setAll(ssdCache, {{"ATTR_NAME_DRIVE_NUMBER", "0"},
                      {"ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_SSD_CACHE"},
                      {"ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS"},
                      {"ATTR_NAME_PARITY_GROUP_COUNT", "2"}});
    DevicePtr disabled = add(arrayDevice, "ATTR_VALUE_TYPE_LOGICAL_DRIVE", common);
    setAll(disabled, {{"ATTR_NAME_DRIVE_NUMBER", "1"},
                      {"ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR", "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_ALL_DISABLED"}});

    Array array(arrayDevice);
    // SSDArdent= Disable comes from the INDEPENDENT acceleration mode on solid state drives. Only
    // the first drive failed authentication, so only 1I:1:1 is named. Both logical drives end with
    // Caching= Disabled here, although their accelerator settings differ.
    EXPECT_EQ(written(array, false),
              "\n; Array Specifications\n"
              "Array= D\n"
              "; Array Status is \n"
              "; Array Drive Type is Solid State SAS\n"
              "; Array Free Space -1 KB\n"
              "; The data hard drive located at: 1I:1:1 could not be authenticated as a genuine ZX hard drive.\n"
              "; 1I:1:1 (256.0 GB, Solid State SAS), 1I:1:2 (256.0 GB, Solid State SAS)\n"
              "Drive= 1I:1:1, 1I:1:2\n"
              "SSDArdent= Disable\n"
              "OnlineSpare= 1I:1:3, 1I:1:4, 1I:1:5\n"
              "\n; Logical Drive Specifications (This drive is undergoing Rapid Parity Initialization)\n"
              "LogicalDrive= 1\n"
              "RAID= 6\n"
              "NumberOfParityGroups= 2\n"
              "Size= 1\n"
              "; SizeBlocks= 2048\n"
              "Sectors= 32\n"
              "StripSize= 16\n"
              "Caching= Disabled\n"
              "\n; Logical Drive Specifications\n"
              "LogicalDrive= 2\n"
              "RAID= 6\n"
              "Size= 1\n"
              "; SizeBlocks= 2048\n"
              "Sectors= 32\n"
              "StripSize= 16\n"
              "Caching= Disabled\n");
    // The XML is not a plain translation of the ini text. It has no authentication notice and no
    // Rapid Parity remark, the drive comment joins with a bare comma, and the SSD-cached drive
    // gets no Caching element while the fully disabled one does.
    EXPECT_EQ(written(array, true),
              "\t<Array ID=\"D\">\n"
              "\t\t<!-- Array Status is  -->\n"
              "\t<DriveType>SASSSD</DriveType>\n"
              "\t<FreeSpaceKB>-1</FreeSpaceKB>\n"
              "\t<SSDArdent>Disable</SSDArdent>\n"
              "\t\t<!-- 1I:1:1 (256.0 GB, Solid State SAS),1I:1:2 (256.0 GB, Solid State SAS) -->\n"
              "\t\t<Drive>1I:1:1, 1I:1:2</Drive>\n"
              "\t\t<OnlineSpare>1I:1:3 1I:1:4 1I:1:5</OnlineSpare>\n"
              "\t\t<LogicalDrive ID=\"1\">\n"
              "\t\t\t<Raid>6</Raid>\n"
              "\t\t\t<NumberOfParityGroups>2</NumberOfParityGroups>\n"
              "\t\t\t<Size>1</Size>\n"
              "\t\t\t<!--SizeBlocks= 2048 -->\n"
              "\t\t\t<Sectors>32</Sectors>\n"
              "\t\t\t<StripeSize>16</StripeSize>\n"
              "\t\t</LogicalDrive>\n"
              "\t\t<LogicalDrive ID=\"2\">\n"
              "\t\t\t<Raid>6</Raid>\n"
              "\t\t\t<Size>1</Size>\n"
              "\t\t\t<!--SizeBlocks= 2048 -->\n"
              "\t\t\t<Sectors>32</Sectors>\n"
              "\t\t\t<StripeSize>16</StripeSize>\n"
              "\t\t\t<Caching>Disabled</Caching>\n"
              "\t\t</LogicalDrive>\n"
              "\t</Array>\n");

    // Independent mode on spinning drives writes no SSDArdent line; without an
    // accelerator setting the cache board decides.
    associate(arrayDevice, "ASSOCIATION_DATA_DRIVE", {drive(controller, "1I", "1", "9")});
    // Without this attribute, drive 2 has only ARRAY_ACCELERATOR and the cache board to go by.
    // With the board present it still writes Caching= Disabled; once the board is marked absent
    // below, the line disappears.
    disabled->RemoveAttribute("ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR");
    Array spinning(arrayDevice);
    const std::string text = written(spinning, false);
    EXPECT_EQ(text.find("SSDArdent"), std::string::npos);
    EXPECT_NE(text.find("LogicalDrive= 2\nRAID= 6\nSize= 1\n; SizeBlocks= 2048\nSectors= 32\nStripSize= 16\n"
                        "Caching= Disabled\n"),
              std::string::npos);
    set(controller, "ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_FALSE");
    Array noBoard(arrayDevice);
    // logicalDrives[1] is the second drive added, written here on its own so that the first
    // drive's caching line cannot affect the search.
    EXPECT_EQ(written(*noBoard.logicalDrives[1], false).find("Caching"), std::string::npos);
}

}  // namespace CaptureSectionsTestFile
