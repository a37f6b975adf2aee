#pragma once
// One call of the first photo service's REST interface: a method, its parameters in order
// (names may repeat), an optional signing secret and, once made, the answer.

#include "kit/filemanagers/RVFlickrAPICallUtils.h"

#include <memory>

class RVFlickrAPICall {
public:
    enum class Outcome {
        NoAnswer, // not configured, transport failure, HTTP error, or no well-formed answer
        Ok,       // stat="ok"
        Failed,   // stat="fail"; errorCode()/errorMessage() tell why
    };

    static std::shared_ptr<RVFlickrAPICall> flickrAPICall() { return std::make_shared<RVFlickrAPICall>(); }

    const QString &methodName() const { return m_methodName; }
    void setMethodName(const QString &name) { m_methodName = name; }
    const RVFlickrParameters &parameters() const { return m_parameters; }
    void addParameter(const QString &name, const QString &value) { m_parameters.append({name, value}); }
    // The value of the first parameter of that name; null when none.
    QString valueForParameter(const QString &name) const;
    void setSharedSecret(const QString &secret) { m_sharedSecret = secret; }

    // The signed address; null when the service is not configured.
    QString query() const;
    // Sends the call and keeps its answer (replacing an earlier one; none kept on no answer).
    Outcome callSynchronous();
    // The root element of the kept answer; empty when none.
    const RVDictionary &response() const { return m_response; }
    int errorCode() const { return RVFlickrAPICallUtils::errorCodeFromDictionary(m_response); }
    QString errorMessage() const { return RVFlickrAPICallUtils::errorMessageFromDictionary(m_response); }

private:
    QString m_methodName;
    RVFlickrParameters m_parameters;
    QString m_sharedSecret;
    RVDictionary m_response;
};
