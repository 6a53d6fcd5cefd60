#pragma once

// The inside of Query, shared with Dataset (which drives its select, insert and modify statements
// through it). Private to src/db.

#include "db/Connection.h"

namespace vantrel::db
{

struct Query::Impl final : ConnectionClient
{
    explicit Impl(Session& db);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void connectionClosing() noexcept override;

    void setSql(std::string text);
    size_t paramIndex(const std::string& name) const; // throws DbError when the text has no such parameter
    void close() noexcept;
    // Open the select with values[i] bound to the i-th distinct parameter name.
    void open(const Value* const* values);
    void execute(const Value* const* values);
    bool fetch();
    int rowCount();
    const Field& field(const std::string& name) const;
    int columnIndex(const std::string& name) const; // -1 when absent

    // Values bound through Query::setParam.
    void bindOwn();

    Connection& conn;
    std::string sql;
    std::shared_ptr<const ParsedSql> parsed;
    std::vector<Value> values;
    std::vector<char> bound;
    std::vector<const Value*> pointers;

    PreparedStatement* statement = nullptr;
    fb::Ref<Firebird::IResultSet> cursor;
    std::vector<unsigned char> inBuffer;
    std::vector<unsigned char> outBuffer;
    std::vector<Field> fields;
    uint64_t fieldsOf = 0; // serial of the statement the fields describe
    bool isOpen = false;
    bool empty = true;
    bool atEnd = true;
    int fetched = 0;

private:
    void ensureStatement();
    void Trace(const Value* const* params, bool select); // only while the connection is traced
    const InputLayout* bind(const Value* const* values);
    const InputLayout& layoutFor(const std::string& signature);
    void ensureFields();
    void loadRow();
    Value readColumn(const OutputColumn& column, const unsigned char* row);
    std::string readBlob(ISC_QUAD id);
    ISC_QUAD writeBlob(const std::string& bytes, const DescribedParam& param);

    std::string signature_;
};

} // namespace vantrel::db
