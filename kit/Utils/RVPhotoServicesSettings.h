#pragma once
// Where the two photo services are reached and with which credentials of the product, read
// from "PhotoServices.plist" in the configurations folder (root's to write) at every call.
// Every key is optional and empty by default; a service whose host or credentials are empty
// is "not configured" and its plans report so.
//
//   FlickrAPIHost          host[:port] of the first service's REST and upload calls
//   FlickrWebHost          host[:port] of its sign-in pages and default pictures
//   FlickrStaticHost       host[:port] of its pictures; "%1" stands for the farm number
//   FlickrAPIKey           the product's key (else the one the build was given)
//   FlickrSharedSecret     the product's signing secret (else the one the build was given)
//   ShutterflyUploadHost   host[:port] of the second service
//   ShutterflyPartnerID    the product's partner id at the second service
//   TrustedCertificates    a PEM file of certificates trusted besides the system's
//   StalledTransferSeconds a request that moves no data for this long ends (default 20)

#include "kit/Utils/RVHTTPTransfer.h"

#include <QString>

class RVPhotoServicesSettings {
public:
    RVPhotoServicesSettings() = delete;

    static QString settingsFilePath();

    static QString flickrAPIHost();
    static QString flickrWebHost();
    static QString flickrStaticHost(const QString &farm);
    static QString flickrAPIKey();
    static QString flickrSharedSecret();
    static QString shutterflyUploadHost();
    static QString shutterflyPartnerID();
    static QString trustedCertificates();

    // Time-outs and trust of requests to the services.
    static RVHTTPTransfer::Options requestOptions();

    static bool flickrIsConfigured();
    static bool shutterflyIsConfigured();

    // "https://" + host, or a null string when the host is empty or not a plain host[:port].
    static QString baseURL(const QString &host);

    inline static const QString kNotConfigured = QStringLiteral("service is not configured");
};
