#pragma once
// The product's credentials at the first photo service: its API key and the secret that
// signs its calls.

#include <QString>

#include <memory>

class RVFlickrContext {
public:
    static std::shared_ptr<RVFlickrContext> flickrContextWithAPIKey(const QString &apiKey, const QString &sharedSecret)
    {
        auto context = std::make_shared<RVFlickrContext>();
        context->initWithAPIKey(apiKey, sharedSecret);
        return context;
    }
    void initWithAPIKey(const QString &apiKey, const QString &sharedSecret)
    {
        m_apiKey = apiKey;
        m_sharedSecret = sharedSecret;
    }
    const QString &apiKey() const { return m_apiKey; }
    void setApiKey(const QString &key) { m_apiKey = key; }
    const QString &sharedSecret() const { return m_sharedSecret; }
    void setSharedSecret(const QString &secret) { m_sharedSecret = secret; }

private:
    QString m_apiKey;
    QString m_sharedSecret;
};
