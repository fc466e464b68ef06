#include "store/query.hpp"

namespace orvane::store::query {

Result<Statement> prepare(Connection& db, std::string_view sql, std::initializer_list<Arg> args) {
  ORVANE_ASSIGN(Statement st, Statement::prepare(db, sql));
  int index = 1;
  for (const Arg& arg : args) {
    switch (arg.kind) {
      case Arg::Kind::kText:
        ORVANE_TRY(st.bind_text(index, arg.text));
        break;
      case Arg::Kind::kNull:
        ORVANE_TRY(st.bind_null(index));
        break;
      case Arg::Kind::kInt:
        ORVANE_TRY(st.bind_int64(index, arg.number));
        break;
      case Arg::Kind::kBool:
        ORVANE_TRY(st.bind_bool(index, arg.number != 0));
        break;
    }
    ++index;
  }
  return st;
}

Result<std::int64_t> changed(Connection& db, std::string_view sql,
                             std::initializer_list<Arg> args) {
  ORVANE_ASSIGN(Statement st, prepare(db, sql, args));
  return st.run();
}

}  // namespace orvane::store::query
