/*
 * Builds a table's statement texts from its field list and keys, and keeps a one-row record buffer
 * that is read by a select and written back by an insert or update. Opening runs the select,
 * matches its columns to the field list and loads the first row; append or edit then lets the
 * caller change the buffer, and post binds it to the matching statement. Each field carries its
 * current value and the value as read: the second finds the row to update and is what a discarded
 * record returns to. The dataset's state decides which of these steps are allowed, and nothing
 * here commits.
 */
#include "db/QueryImpl.h"

#include <unordered_map>

namespace vantrel::db
{

namespace
{

// Marks a parameter that takes the value as read, so that an update still finds its row after a
// key column was changed in the buffer.
const std::string kOldPrefix = "OLD_";

// The separator goes between items only, while before and after wrap each one: A and B with ", "
// and ":" give ":A, :B".
std::string Join(const std::vector<std::string>& items, const std::string& separator, const std::string& before = {},
                 const std::string& after = {})
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += before;
        out += items[i];
        out += after;
    }
    return out;
}

// Keys A and B with the prefix "OLD_" give "A = :OLD_A AND B = :OLD_B".
std::string KeyCondition(const std::vector<std::string>& keys, const std::string& prefix)
{
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i)
            out += " AND ";
        out += keys[i] + " = :" + prefix + keys[i];
    }
    return out;
}

} // namespace

UpdateSql UpdateSql::For(const std::string& table, const std::vector<std::string>& fields,
                         const std::vector<std::string>& keys)
{
    return For(table, fields, keys, {});
}

UpdateSql UpdateSql::For(const std::string& table, const std::vector<std::string>& fields,
                         const std::vector<std::string>& keys, const std::vector<std::string>& refreshExtra)
{
    // Without a key the modify and delete statements would reach every row of the table.
    if (keys.empty())
        throw DbError("Table " + table + " needs key columns for its update statements");
    // An empty list would leave empty parentheses in the insert and nothing after SET in the
    // update, which is not valid SQL.
    if (fields.empty())
        throw DbError("Table " + table + " needs a field list for its update statements");
    UpdateSql sql;
    sql.insertSql = "INSERT INTO " + table + " (" + Join(fields, ", ") + ") VALUES (" + Join(fields, ", ", ":") + ")";
    std::string sets;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            sets += ", ";
        sets += fields[i] + " = :" + fields[i];
    }
    // Every listed field is written, changed or not, so a modify puts the whole buffer back into
    // the row.
    sql.modifySql = "UPDATE " + table + " SET " + sets + " WHERE " + KeyCondition(keys, kOldPrefix);
    sql.deleteSql = "DELETE FROM " + table + " WHERE " + KeyCondition(keys, kOldPrefix);
    std::vector<std::string> refreshed = fields;
    refreshed.insert(refreshed.end(), refreshExtra.begin(), refreshExtra.end());
    // No prefix here: the refresh looks the row up by plain key names, unlike the two statements
    // above.
    sql.refreshSql = "SELECT " + Join(refreshed, ", ") + " FROM " + table + " WHERE " + KeyCondition(keys, "");
    return sql;
}

struct Dataset::Impl final : ConnectionClient
{
    // How a parameter of the insert or modify statement takes its value from the record buffer.
    struct Source
    {
        // Index into the definition's field list and, in the same order, into the record buffer.
        size_t field;
        bool old;
    };

    Impl(Session& database, DatasetDefinition def)
        : conn(database.impl()), definition(std::move(def)),
          update(UpdateSql::For(definition.table, definition.fields, definition.keys, definition.refreshExtra)),
          selectSql(definition.selectSql), select(database), insert(database), modify(database), generator(database)
    {
        // Upper-case keys make the lookup by name case-insensitive; a name listed twice keeps its
        // first index.
        for (size_t i = 0; i < definition.fields.size(); ++i)
            fieldIndex.emplace(ToUpperAscii(definition.fields[i]), i);
        insert.setSql(update.insertSql);
        // The sources are worked out once, after setSql has parsed the text, because the insert
        // and modify texts stay the same for the dataset's life.
        insertSources = sourcesOf(insert);
        modify.setSql(update.modifySql);
        modifySources = sourcesOf(modify);
        if (definition.generator) {
            const auto it = fieldIndex.find(ToUpperAscii(definition.generator->field));
            if (it == fieldIndex.end())
                throw DbError("Generator field " + definition.generator->field + " is not in the field list of " +
                              definition.name);
            generatorField = it->second;
            // RDB$DATABASE holds exactly one row, so each run advances the generator once.
            generator.setSql("SELECT GEN_ID(" + definition.generator->generator + ", " +
                             std::to_string(definition.generator->increment) + ") FROM RDB$DATABASE");
        }
        // Registered last: if an earlier step throws, the destructor does not run, and the
        // connection would be left with a pointer to a destroyed object.
        conn.addClient(this);
    }

    ~Impl() { conn.removeClient(this); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The Field objects are kept, so references held by callers stay valid; the next open loads
    // them again.
    void connectionClosing() noexcept override
    {
        discard();
        state = State::Closed;
    }

    // Gives one source per parsed parameter name, in the same order, since run() binds by
    // position. With A as the first field, A becomes {0, false} and OLD_A becomes {0, true}.
    std::vector<Source> sourcesOf(Query& query) const
    {
        std::vector<Source> sources;
        for (const std::string& name : query.impl_->parsed->names) {
            auto it = fieldIndex.find(name);
            bool old = false;
            // The full name is tried first, so a column really named OLD_X is taken as itself and
            // not as the read value of X.
            if (it == fieldIndex.end() && name.compare(0, kOldPrefix.size(), kOldPrefix) == 0) {
                it = fieldIndex.find(name.substr(kOldPrefix.size()));
                old = true;
            }
            if (it == fieldIndex.end())
                throw DbError("Parameter :" + name + " of " + definition.name + " names no field of its list");
            sources.push_back(Source{it->second, old});
        }
        return sources;
    }

    void requireOpen(const char* operation) const
    {
        if (state == State::Closed)
            throw DbError(std::string("Cannot ") + operation + " on the closed dataset " + definition.name);
    }

    // Back to the row as read (or a blank buffer when there is none).
    void discard() noexcept
    {
        // Does nothing in Browse or Closed, so callers need not check the state first.
        if (state == State::Insert || state == State::Edit) {
            for (Field& f : fields)
                f.revertToRead();
            state = State::Browse;
        }
    }

    void open()
    {
        if (state != State::Closed)
            return;
        if (select.sql() != selectSql)
            select.setSql(selectSql);
        else
            select.clearParams();
        Query::Impl& q = *select.impl_;
        // Values go straight into the query by position. Each parameter needs an entry, so a null
        // has to be set explicitly; entries survive a close and serve the next open.
        for (size_t i = 0; i < q.parsed->names.size(); ++i) {
            const auto found = params.find(q.parsed->names[i]);
            if (found == params.end())
                throw DbError("Parameter :" + q.parsed->names[i] + " of " + definition.name + " has no value");
            q.values[i] = found->second;
            q.bound[i] = 1;
        }
        select.open();
        // The column description is read from the opened statement, so matching can only come now.
        // If it fails the select is closed again, as the dataset itself still counts as closed.
        try {
            mapFields();
        } catch (...) {
            select.close();
            throw;
        }
        hasRow = !q.empty;
        // Without a row the fields load as null, but their types and widths are known, so a record
        // can be appended to an empty dataset.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].load(hasRow ? q.fields[static_cast<size_t>(columns[i])].value() : Value{});
        state = State::Browse;
    }

    // Types and widths come from the select's description; a column of the list that the select
    // lacks is an error, columns beyond the list are ignored.
    void mapFields()
    {
        Query::Impl& q = *select.impl_;
        // The same serial means the same prepared statement, whose columns were already matched.
        if (mappedFor == q.statement->serial)
            return;
        // Collected in a local first, so a missing column throws before the buffer or the earlier
        // mapping is touched.
        std::vector<int> found(definition.fields.size());
        for (size_t i = 0; i < definition.fields.size(); ++i) {
            found[i] = q.columnIndex(definition.fields[i]);
            if (found[i] < 0)
                throw DbError("Column " + definition.fields[i] + " of table " + definition.table +
                              " is missing from the select of " + definition.name + ": " + selectSql);
        }
        const bool inPlace = fields.size() == definition.fields.size();
        if (!inPlace)
            fields.clear();
        for (size_t i = 0; i < definition.fields.size(); ++i) {
            const OutputColumn& c = q.statement->columns[static_cast<size_t>(found[i])];
            Field f(definition.fields[i], c.fieldType, c.charLength, c.scale, !c.nullable, c.storageBytes);
            if (inPlace)
                fields[i] = std::move(f); // references handed out earlier stay valid
            else
                fields.push_back(std::move(f));
        }
        columns = std::move(found);
        mappedFor = q.statement->serial;
    }

    void append()
    {
        requireOpen("start a new record");
        discard();
        for (Field& f : fields)
            f.setNull();
        // Set before the generator runs: discard() acts only in Insert or Edit, so the handler
        // below could not restore the row if the state were still Browse.
        state = State::Insert;
        if (generatorField) {
            try {
                generator.close();
                generator.open();
                const int64_t next = generator.field(0).asInteger();
                generator.close();
                // Generators work outside transactions, so a number drawn for a record that is
                // later cancelled is not given back and leaves a gap.
                fields[*generatorField].setInteger(next);
            } catch (...) {
                discard();
                throw;
            }
        }
    }

    void edit()
    {
        requireOpen("edit");
        // A second edit() before post() drops the changes made so far, and a record being appended
        // is dropped as well.
        discard();
        if (!hasRow)
            throw DbError("The dataset " + definition.name + " has no row to edit");
        state = State::Edit;
    }

    // When the statement throws, the steps after it are skipped: the values as read are not
    // replaced, and the failed record does not become the stored one.
    void post()
    {
        if (state == State::Insert)
            run(insert, insertSources);
        else if (state == State::Edit)
            runModify();
        else
            throw DbError("The dataset " + definition.name + " has no new or edited record to post");
        // The posted record is now the row as stored.
        for (Field& f : fields)
            f.keepAsRead();
        // After an insert the buffer holds the new record, so a following edit() works on that one
        // and not on the row the select returned.
        hasRow = true;
        state = State::Browse;
    }

    // A row that another connection (the desk system) holds locked makes the update wait; when that
    // transaction commits, Firebird 3 answers with an update conflict. The update is not run again
    // here: it would write back the row as read before the wait and undo what the other committed.
    // Whoever edits the row reads it again and sets its own columns on it (see the import's steps).
    void runModify() { run(modify, modifySources); }

    void run(Query& statement, const std::vector<Source>& sources)
    {
        // The pointers lead into the record buffer, so the field list must not be rebuilt until
        // execute returns.
        bindings.resize(sources.size());
        for (size_t k = 0; k < sources.size(); ++k) {
            const Field& f = fields[sources[k].field];
            // If key K was read as 7 and set to 9, :OLD_K binds 7 and finds the row while :K binds
            // 9 and is stored. Once post has made 9 the read value, the next update looks for 9.
            bindings[k] = sources[k].old ? &f.oldValue() : &f.value();
        }
        statement.impl_->execute(bindings.data());
    }

    Field& field(const std::string& name)
    {
        // The buffer is first built by open(), which supplies types and widths; it stays available
        // after a close.
        if (fields.empty())
            throw DbError("The dataset " + definition.name + " has not been opened: it has no fields yet");
        const auto it = fieldIndex.find(ToUpperAscii(name));
        if (it == fieldIndex.end())
            throw DbError("Field '" + name + "' is not in the field list of " + definition.name);
        return fields[it->second];
    }

    // A reference only, so the session must outlive the dataset.
    Connection& conn;
    // Declared before update and selectSql, which are initialised from it in declaration order.
    DatasetDefinition definition;
    UpdateSql update;
    std::string selectSql;
    std::unordered_map<std::string, Value> params; // by upper-case name
    Query select;
    Query insert;
    Query modify;
    Query generator;
    std::unordered_map<std::string, size_t> fieldIndex;
    std::optional<size_t> generatorField;
    std::vector<Source> insertSources;
    std::vector<Source> modifySources;
    std::vector<const Value*> bindings;
    std::vector<Field> fields;
    std::vector<int> columns; // select column of each field
    uint64_t mappedFor = 0;   // serial of the select statement the field list was matched against
    // Meaningful only while open; closing leaves it as it was.
    bool hasRow = false;
    State state = State::Closed;
};

Dataset::Dataset(Session& db, DatasetDefinition definition) : impl_(std::make_unique<Impl>(db, std::move(definition)))
{
}

Dataset::~Dataset() = default;

const DatasetDefinition& Dataset::definition() const
{
    return impl_->definition;
}

const UpdateSql& Dataset::updateSql() const
{
    return impl_->update;
}

void Dataset::setSelect(std::string sql)
{
    if (impl_->state != State::Closed)
        throw DbError("The select of " + impl_->definition.name + " cannot change while it is open");
    // Setting the same text again keeps the parameter values; a different text drops them, as its
    // parameters may differ.
    if (sql != impl_->selectSql) {
        impl_->selectSql = std::move(sql);
        impl_->params.clear();
    }
}

const std::string& Dataset::selectSql() const
{
    return impl_->selectSql;
}

void Dataset::setParam(const std::string& name, Value value)
{
    // Names are checked against the current select, so setSelect has to come first. A value set
    // while the dataset is open takes effect at the next open.
    const auto parsed = impl_->conn.parse(impl_->selectSql);
    std::string upper = ToUpperAscii(name);
    // Both "name" and ":name" are accepted.
    if (!upper.empty() && upper.front() == ':')
        upper.erase(0, 1);
    if (parsed->indexOf(upper) == parsed->names.size())
        throw DbError("Parameter " + name + " not found in the select of " + impl_->definition.name + ": " +
                      impl_->selectSql);
    impl_->params[upper] = std::move(value);
}

void Dataset::open()
{
    impl_->open();
}

void Dataset::close()
{
    impl_->discard();
    impl_->select.close();
    impl_->state = State::Closed;
}

bool Dataset::isOpen() const
{
    return impl_->state != State::Closed;
}

bool Dataset::isEmpty() const
{
    // A record being appended to an empty dataset does not count until it is posted.
    return impl_->state == State::Closed || !impl_->hasRow;
}

Dataset::State Dataset::state() const
{
    return impl_->state;
}

void Dataset::append()
{
    impl_->append();
}

void Dataset::edit()
{
    impl_->edit();
}

Field& Dataset::field(const std::string& name)
{
    return impl_->field(name);
}

int Dataset::fieldCount() const
{
    return static_cast<int>(impl_->fields.size());
}

Field& Dataset::field(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= impl_->fields.size())
        throw DbError("Field number " + std::to_string(index) + " not found in " + impl_->definition.name);
    return impl_->fields[static_cast<size_t>(index)];
}

void Dataset::post()
{
    impl_->post();
}

void Dataset::cancel()
{
    impl_->discard();
}

} // namespace vantrel::db
