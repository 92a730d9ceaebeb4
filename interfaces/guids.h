// Every GUID that crosses a deliverable boundary: interface ids, class ids
// and categories. One place, so that all modules agree.
#pragma once

#include "platform/com/guid.h"

namespace guids {

// ---- Strings --------------------------------------------------------------
constexpr IID IID_IZEMString = make_guid("FC5FB8E6-D12D-4DC1-897A-F5249C4CD07D");
constexpr IID IID_IAutoZEMString = make_guid("738B0478-C847-4CBC-9409-580A00D428F7");

// ---- The host framework (Hxf) ---------------------------------------------
// The class whose class object hands out the host services.
constexpr CLSID CLSID_HxfFramework = make_guid("1047DD37-DB4D-4874-A6BA-E84573EA7A74");
constexpr IID IID_IHXFClassObjectManager = make_guid("971A11C0-483D-401D-A996-45B0907DF620");
constexpr IID IID_IHXFMessageService = make_guid("86D75C7E-2355-448C-B858-9E5385E6C77E");
constexpr IID IID_IHXFSettings = make_guid("5B95FCC1-59F0-4D3E-8FBC-DEF200C00058");
constexpr IID IID_IHXFConfiguration = make_guid("9D388510-2ACB-4DC3-B16E-1EFE2776CF30");
constexpr IID IID_IHXFGuidRegistry = make_guid("24A790EB-8197-493B-9298-051A7A297EDF");
constexpr IID IID_IHXFApplication = make_guid("B27644C7-3134-463A-8D8F-BCAA6934875B");
constexpr IID IID_IHXFClassObject = make_guid("5BE89383-8026-4354-A3A5-7FCF06057FE0");
constexpr IID IID_IHXFHostClass = make_guid("32DF3A53-268E-400F-AECE-B9D2F500E775");
constexpr IID IID_IHXFDocument = make_guid("072ED571-984C-46EF-B324-F7584C21B869");
constexpr IID IID_IHXFPropertyStore = make_guid("B52ECE6F-86DA-4326-B76E-3F19D04C375E");
constexpr IID IID_ICustomDocClass = make_guid("AB54B183-D04E-486E-96A3-3FA942A42A66");
constexpr IID IID_ICustomDocument = make_guid("1C80D659-43B9-4E8B-A6A2-0A795ADB8F9F");
constexpr IID IID_ICustomDocument2 = make_guid("22154F6E-2D84-4DF9-BB03-00FCFA60BB4D");
constexpr IID IID_IHXFCommand = make_guid("E4C89557-308F-4E9E-B6A6-1E0257D555A6");
constexpr IID IID_IHXFCommandEnabler = make_guid("F964F6FD-10D9-4CD8-B0C1-8310F58A86AC");
constexpr IID IID_IObserver = make_guid("0CF07FB0-EB95-417D-95FE-D3A1988131F4");
constexpr IID IID_IObservable = make_guid("5EC6024C-E4AD-4780-AAD2-BB89FA92C17E");
constexpr IID IID_IHXFMessage = make_guid("C6E9394E-72C2-4E73-A7EA-BEA103F65268");
constexpr IID IID_IMessageHandler = make_guid("B0217AF0-A3D9-4193-B4DE-59EA8343D74D");
constexpr IID IID_IMessageHook = make_guid("97745682-2FF5-4C5A-8F38-087BCC9F2AA4");
constexpr IID IID_IHXFDocConnection = make_guid("9A350E86-AB01-4855-A0A5-1460F35B413D");
constexpr IID IID_IHXFDocClassConnection = make_guid("889F715E-1E9D-439C-968A-9273FDB79FFD");
constexpr IID IID_IForceFileSequencingClass = make_guid("21866DF5-D010-4823-B0F4-465E936723E6");
constexpr IID IID_ILockBytesClass = make_guid("2E3F40C1-5024-422D-9FFC-78108A0A0906");
constexpr IID IID_IDocFileDescr = make_guid("C6364708-8D70-4E86-8ACE-7A742D0D5630");
constexpr IID IID_IDocFileDescr2 = make_guid("8CC82921-F2E4-4FD1-A7E1-15D600149424");
constexpr IID IID_IHXFPrintoutDecorator = make_guid("6A5BF550-CB03-4EDE-B223-23773AC51FAF");
constexpr IID IID_IHXFPrintoutDecoratorSetup = make_guid("6A5BF550-CB03-4EDE-B223-23773AC51FB0");
constexpr IID IID_IHXFPrintout = make_guid("6A5BF550-CB03-4EDE-B223-23773AC51FB1");
constexpr IID IID_IHXFPrintoutEx = make_guid("6A5BF550-CB03-4EDE-B223-23773AC51FB2");
constexpr IID IID_IHXFAction = make_guid("F98D5A93-6DF3-436C-A416-601415A0A40F");
constexpr IID IID_IOnlineDataSink = make_guid("BF517516-0B97-400B-A06A-E75874DC95E4");
constexpr IID IID_IHXFSaveParticipant = make_guid("E32CC70F-E6E9-4C7C-A82E-403B40792C85");
constexpr IID IID_IHXFOpenParticipant = make_guid("E32CC70F-E6E9-4C7C-A82E-403B40792C86");
constexpr IID IID_IHXFEventQuery = make_guid("8844DD5B-7818-4EC3-A69F-2BAF688AC2AD");

// Categories under which the class-object manager enumerates class objects
// (the class id a class object reports).
constexpr GUID CATID_DocumentClass = make_guid("8D88F167-7450-4BC6-829C-6ABA4C108991");
// The classes of the host's add-ons.
constexpr GUID CATID_HostAddOn = make_guid("FFCBD006-8CFC-4394-9233-E93BCA721B36");
constexpr GUID CATID_PrintoutDecorator = make_guid("883B0F58-7C1E-4823-9C48-D27F8FE5B0C8");
constexpr GUID CATID_FileSequencing = make_guid("128E1BE8-EEB3-421A-89CC-0F3400DEA9DC");
constexpr GUID CATID_LockBytesClass = make_guid("299F5E72-9ED7-4D52-9725-D567DB1F71B7");

// Views: the host's view category and interfaces, and the host's command
// menus.
constexpr GUID CATID_ViewClass = make_guid("D3A54E0B-6C1F-4B9A-8E27-5F0C9B1A7E41");
constexpr IID IID_IHXFViewClass = make_guid("D3A54E0B-6C1F-4B9A-8E27-5F0C9B1A7E42");
constexpr IID IID_IHXFViewClassConnection = make_guid("7141BCB9-1903-4F26-9DC0-CA9EAD5AB233");
constexpr IID IID_IHXFView = make_guid("D3A54E0B-6C1F-4B9A-8E27-5F0C9B1A7E43");
constexpr IID IID_IHXFViewSite = make_guid("D3A54E0B-6C1F-4B9A-8E27-5F0C9B1A7E44");
constexpr IID IID_IHXFViewManager = make_guid("D3A54E0B-6C1F-4B9A-8E27-5F0C9B1A7E45");
constexpr IID IID_IHXFCommandProvider = make_guid("D3A54E0B-6C1F-4B9A-8E27-5F0C9B1A7E46");
constexpr IID IID_IHXFCommandSetup = make_guid("7E2A9C41-5B3D-4F60-8A1E-C4D2B9E06F35");
constexpr IID IID_IHXFAddOn = make_guid("3ECF7908-3D36-43DE-BC1F-6652EF3D13A2");
constexpr IID IID_IHXFAddOnList = make_guid("B6355F47-96AF-445D-B080-84D264D061B4");

// Host classes and event classes with fixed GUIDs.
constexpr GUID GUID_HostDataDocumentClass = make_guid("5E200A0D-322F-45B6-B65C-79291964FB4A");
constexpr GUID GUID_HostDocumentEvents = make_guid("7D704A33-0101-4CF0-A7E3-DDD94B13181F");   // class A
constexpr GUID GUID_HostSamplingEvents = make_guid("2BEFECA8-A659-481C-8575-B8877E3897FC");   // class B
constexpr GUID GUID_HostActionClass = make_guid("B10DB83F-798B-4F82-AF9E-1358F02BE055");
// The host's hardware events (class H): input hardware changes.
constexpr GUID GUID_HostHardwareEvents = make_guid("6E1C9A52-4B7D-4F30-8A21-D5C3E9F07B14");
// What the host tells about documents, blocks, hardware and GUID numbers
// beyond its core interfaces.
constexpr IID IID_IHXFDocumentDetails = make_guid("6E1C9A52-4B7D-4F30-8A21-D5C3E9F07B15");
constexpr IID IID_IHXFBlockData = make_guid("6E1C9A52-4B7D-4F30-8A21-D5C3E9F07B16");
constexpr IID IID_IHXFHardwareConfiguration = make_guid("6E1C9A52-4B7D-4F30-8A21-D5C3E9F07B17");
constexpr IID IID_IHXFGuidLookup = make_guid("6E1C9A52-4B7D-4F30-8A21-D5C3E9F07B18");
// The host's layout documents, whose messages on settings count as raw-data edits.
constexpr GUID GUID_HostLayoutDocumentClass = make_guid("05F31BF4-0AE2-4047-9AED-87033F27FAC7");
// The host's own (unsigned) file classes.
constexpr GUID GUID_HostDataFileClass = make_guid("3F9A6C21-7E4B-4D58-A1C3-92B7E0D4F611");
constexpr GUID GUID_HostSettingsFileClass = make_guid("3F9A6C21-7E4B-4D58-A1C3-92B7E0D4F612");

// ---- Lock bytes and signatures ----------------------------------------------
constexpr IID IID_IZEMLockBytes = make_guid("07FBC829-398A-433B-B7BD-9374E176D7A7");
constexpr IID IID_ITarLockbytes = make_guid("CA0F3377-56F1-43F3-A23F-7A4428C4C17A");
constexpr IID IID_IFileRange = make_guid("53C8D7F9-4F43-4943-8856-3A5463283F73");
constexpr IID IID_IOpaqueSigBlob = make_guid("F8E4534C-81D3-4AF2-B994-73D54EC623FE");
constexpr IID IID_ISignatureSign = make_guid("CC03CD05-02EE-4B6D-AC1A-C7306E584806");
constexpr IID IID_IZRVUI = make_guid("CA546E22-5721-4E81-8667-54AE6FF07907");
// The category under which signature providers register.
constexpr GUID CATID_SignatureProvider = make_guid("6A886A53-A17E-40A1-9235-D0EDE33D1CD7");
// Verification: the provider interface, its queue and the queue's pieces,
// and the category under which verification providers register.
constexpr IID IID_ISignatureVerify = make_guid("4E2B8C71-93A5-4D0F-B6E8-1C7A2F5D9E30");
constexpr IID IID_IVerificationQueue = make_guid("4E2B8C71-93A5-4D0F-B6E8-1C7A2F5D9E31");
constexpr IID IID_IVerificationStatus = make_guid("4E2B8C71-93A5-4D0F-B6E8-1C7A2F5D9E32");
constexpr IID IID_IIsCancelledCallback = make_guid("4E2B8C71-93A5-4D0F-B6E8-1C7A2F5D9E33");
constexpr GUID CATID_VerificationProvider = make_guid("8D41F6A2-2C7B-4E95-A03D-6B19E5C27F84");

// ---- ZRV client -----------------------------------------------------------
// The two host add-ons that cannot be used with compliance mode: each add-on's
// class GUID, and the GUID of the class the client disables for it.
constexpr GUID GUID_IncompatibleAddOn1 = make_guid("F53E92C6-369B-421B-886D-D1CBCCA1697F");
constexpr GUID GUID_IncompatibleAddOn1Class = make_guid("4A9A57D9-2D05-4D47-8C61-2EE7E47FB260");
constexpr GUID GUID_IncompatibleAddOn2 = make_guid("1CB06A37-EE37-48D8-8973-584A5473207B");
constexpr GUID GUID_IncompatibleAddOn2Class = make_guid("23FEE4C5-5EB6-494B-8D4F-98C5BC229F3E");
constexpr IID IID_ITarLockbytesFileDescClass = make_guid("75030FAC-6F44-4A24-B499-71FD1BA6020A");
constexpr GUID GUID_ZRVFooterDecorator = make_guid("52D0B3EC-29AC-4EF1-92E1-2F18FE5EDECB");
constexpr GUID GUID_ZRVForceSequencedSave = make_guid("38DE34B8-CC5C-41F9-8108-52335C29CB9A");
constexpr GUID GUID_ZRVDocClass = make_guid("0F0C2641-2943-43A3-97B5-D30FDB643E84");
constexpr GUID GUID_ZRVTarLockBytes = make_guid("1C6B0E5A-5D4E-4B53-9E61-2F6A3C1D7E01");
constexpr GUID GUID_ZRVTarLockBytesSettings = make_guid("1C6B0E5A-5D4E-4B53-9E61-2F6A3C1D7E02");
// Shared by both signed-container file classes.
constexpr GUID GUID_ZRVTarLockBytesShared = make_guid("1C6B0E5A-5D4E-4B53-9E61-2F6A3C1D7E03");
constexpr GUID GUID_ZRVExtension = make_guid("1C6B0E5A-5D4E-4B53-9E61-2F6A3C1D7E04");
// The host command class of the seven status items (identifiers + 1 to + 7).
constexpr GUID GUID_ZRVStatusItems = make_guid("1C6B0E5A-5D4E-4B53-9E61-2F6A3C1D7E05");

// ---- Annalix --------------------------------------------------------------
constexpr IID IID_IAnnalix = make_guid("A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D31");
constexpr GUID GUID_AnnalixDocClass = make_guid("A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D32");
// The audit log's view class.
constexpr GUID GUID_AnnalixViewClass = make_guid("A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D37");
// The audit log's extension configuration.
constexpr GUID GUID_AnnalixExtension = make_guid("A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D33");
constexpr IID IID_IAnnalixExport = make_guid("A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D35");
constexpr IID IID_IAnnalixLogText = make_guid("A7E4D6B2-3C1F-4E8A-9B5D-6F2E1A0C9D36");
// Events sent with this class's host identifier (sub-code 0) as their sender
// are kept in the settings log too.
constexpr GUID GUID_SettingsLogSender = make_guid("B55A73FC-C3CC-419D-B580-93AB55EABD15");

}  // namespace guids
