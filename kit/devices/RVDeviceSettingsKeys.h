/*
 * Gives the names of settings entries, and of two notifications, one shared spelling. The reader
 * and the factory wrap such a constant in QLatin1String to look a value up, so the texts have to
 * stay Latin-1. The text is what counts, not the constant's name: a dictionary filled under an old
 * spelling is no longer read once the text changes. The class id is the entry from which
 * RVDevicesFactory picks the class to create.
 */
#pragma once
// Keys of the device settings dictionaries of every destination kind.

inline constexpr char RVDeviceClassId[] = "classId";
inline constexpr char RVDeviceInstanceId[] = "instanceId";
inline constexpr char RVDeviceKeepUpVersions[] = "keepUpVersions";
// A separate entry from "keepUpVersions"; reading one says nothing about whether the other is
// present.
inline constexpr char RVDeviceNumberOfVersions[] = "numberOfVersions";
inline constexpr char RVDeviceIsSecure[] = "isSecure";
inline constexpr char RVDeviceDestinationDirectorySuffix[] = "destinationDirectorySuffix";
inline constexpr char RVDeviceDoNotUseRavloPathComponent[] = "doNotUseRavloPathComponent";
inline constexpr char RVDeviceNotAuthorized[] = "notAuthorized";
inline constexpr char RVDeviceDestinationDirectory[] = "destinationDirectory";
inline constexpr char RVDeviceMountPath[] = "mountPath";
inline constexpr char RVDeviceCreatorUID[] = "creatorUID";
inline constexpr char RVDeviceCreatorGID[] = "creatorGID";
inline constexpr char RVDeviceDestinationHost[] = "host";
inline constexpr char RVDeviceDestinationProtocolType[] = "protocolType";
inline constexpr char RVDeviceDestinationUserDomain[] = "userDomain";
inline constexpr char RVDeviceDestinationUserName[] = "userName";
// Settings can carry secrets such as this one, so pass a dictionary through
// RVGenericDevice::maskedSettings before logging it, as RVDevicesFactory does.
inline constexpr char RVDeviceDestinationPassword[] = "password";
inline constexpr char RVDeviceDestinationEmail[] = "email";
inline constexpr char RVDeviceiDiskApplicationID[] = "applicationID";
inline constexpr char RVDeviceiDiskApplicationName[] = "applicationName";
inline constexpr char RVDeviceFlickrToken[] = "flickrToken";
inline constexpr char RVDeviceFlickrUserName[] = "flickrUserName";
inline constexpr char RVDeviceFlickrBuddyIconUrl[] = "flickrBuddyIconUrl";
inline constexpr char RVDeviceFlickrCreatePhotoset[] = "flickrCreatePhotoset";
inline constexpr char RVDeviceFlickrPhotosetName[] = "flickrPhotosetName";
inline constexpr char RVDeviceFlickriPhotoSmartpickSelected[] = "flickriPhotoSmartpickSelected";
inline constexpr char RVDeviceFlickriPhotoAlbumIds[] = "flickriPhotoAlbumIds";
inline constexpr char RVDeviceFlickrFolders[] = "flickrFolders";
// Not the same entry as "host" above: a value kept under one is not found under the other.
inline constexpr char RVDeviceDestinationHostName[] = "hostName";
// Upper case, like "URL" below; a lookup for "ip" would miss it.
inline constexpr char RVDeviceDestinationIP[] = "IP";
inline constexpr char RVDeviceDestinationPort[] = "port";
inline constexpr char RVDeviceDestinationURL[] = "URL";
// The text is spelled out where the constant's name is shortened.
inline constexpr char RVDeviceDestinationResPath[] = "resourcePath";
inline constexpr char RVDeviceDestinationSharedFolder[] = "sharedFolder";
inline constexpr char RVDeviceDestinationTicket[] = "ticket";

// Local notifications a device posts with itself as the sender and no details.
inline constexpr char RVDeviceConnectedNotification[] = "DeviceConnected";
// Names a notification, as does the constant before it; neither is a key of a settings dictionary.
inline constexpr char RVDeviceDisconnectedNotification[] = "DeviceDisconnected";
