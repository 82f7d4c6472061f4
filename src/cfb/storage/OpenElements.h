// The elements of one document that are open now. Every element inside a file is opened
// share-exclusive, so a second open of one that is open, or destroying or renaming it, is refused.
#pragma once

#include "StorageCall.h"

#include <memory>
#include <string_view>
#include <unordered_set>

class OpenElements
{
public:
    // Held by the object that opened the element; the element counts as open while it lives.
    class Claim
    {
    public:
        Claim() = default;
        Claim(std::shared_ptr<OpenElements> owner, const void* element)
            : m_owner(std::move(owner))
            , m_element(element)
        {
        }
        Claim(Claim&& other) noexcept
            : m_owner(std::move(other.m_owner))
            , m_element(other.m_element)
        {
        }
        Claim& operator=(Claim&&) = delete;
        ~Claim()
        {
            if (m_owner)
                m_owner->m_open.erase(m_element);
        }

    private:
        std::shared_ptr<OpenElements> m_owner;
        const void* m_element = nullptr;
    };

    bool isOpen(const void* element) const { return m_open.count(element) != 0; }
    // Throws STG_E_ACCESSDENIED when the element is open already.
    static Claim claim(const std::shared_ptr<OpenElements>& elements, const void* element,
                       std::u16string_view name)
    {
        if (!elements->m_open.insert(element).second)
            failWith(STG_E_ACCESSDENIED, QStringLiteral("\"%1\" is open already")
                                             .arg(QStringView(name.data(), qsizetype(name.size()))));
        return Claim(elements, element);
    }

private:
    std::unordered_set<const void*> m_open;
};
