// Variable files and the list operations of the configuration model.
#include <cstdio>
#include <cstring>
#include <list>
#include <random>
#include <string>

#include "insttest.h"

using namespace insttest;

namespace {

struct VarCase {
  const char* label;
  std::string content;
  int32_t rc;
  std::string vars;        // what the list holds afterwards
  std::string error_text;  // "" when not checked
};

TEST(VariableFile, ReadsLinesAsTheFormatSays) {
  const std::string name16 = "abcdefghijklmnop";
  const std::string name17 = name16 + "q";
  const VarCase cases[] = {
      {"empty file", "", 0, "", ""},
      {"comments and blank lines", "* one\n\n   \n*two \"x\"\n", 0, "", ""},
      {"star after blanks is a name", "  *x \"1\"\n", 0, "*x=1", ""},
      {"name only", "a \"1\"\nname\n", INST_RC_VAR_NO_LEAD, "a=1", "name"},
      {"unterminated quote", "name \"abc\n", INST_RC_VAR_NO_TRAIL, "", "name"},
      {"a lone quote", "name \"\n", INST_RC_VAR_NO_TRAIL, "", "name"},
      {"empty value", "name \"\"\n", 0, "name=", ""},
      {"tab before the value, tab inside kept", "name\t\"a\tb\"\n", 0, "name=a\tb", ""},
      {"quotes inside the value", "q \"say \"hi\"\"\n", 0, "q=say \"hi\"", ""},
      {"duplicates appended", "a \"1\"\na \"2\"\n", 0, "a=1|a=2", ""},
      {"name of 16", name16 + " \"v\"\n", 0, name16 + "=v", ""},
      {"name of 17", "a \"1\"\n" + name17 + " \"v\"\n", INST_RC_VAR_NAME_LONG, "a=1", name17},
      {"CR LF lines", "a \"1\"\r\nb \"2 3\"\r\n", 0, "a=1|b=2 3", ""},
      {"last line without line feed", "a \"1\"", 0, "a=1", ""},
  };
  for (const VarCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dir d;
    put("V.CFG", c.content);
    get_error_buf()[0] = '\0';
    get_error_buf2()[0] = '\0';
    VAR_REC* list = nullptr;
    EXPECT_EQ(load_var_file(&list, "V.CFG"), c.rc);
    EXPECT_EQ(vars(list), c.vars);
    if (!c.error_text.empty()) {
      EXPECT_STREQ(get_error_buf(), c.error_text.c_str());
      EXPECT_STREQ(get_error_buf2(), "V.CFG");
    }
    unload_var_list(list);
  }
}

TEST(VariableFile, MissingFileAndLongLines) {
  Dir d;
  VAR_REC* list = nullptr;
  EXPECT_EQ(load_var_file(&list, "NONE.CFG"), INST_RC_VAR_OPEN);
  EXPECT_STREQ(get_error_buf(), "NONE.CFG");
  EXPECT_EQ(list, nullptr);

  // A comment of exactly one read (8191 bytes): the rest of its line is
  // read as a line of its own.
  put("LONG.CFG", "*" + std::string(INST_LINE_MAX - 2, 'x') + "v \"1\"\nw \"2\"\n");
  EXPECT_EQ(load_var_file(&list, "LONG.CFG"), 0);
  EXPECT_EQ(vars(list), "v=1|w=2");
  list = unload_var_list(list);

  // A value longer than one read is cut into pieces, the first without its
  // closing quote.
  put("LONGV.CFG", "v \"" + std::string(9000, 'y') + "\"\n");
  EXPECT_EQ(load_var_file(&list, "LONGV.CFG"), INST_RC_VAR_NO_TRAIL);
  unload_var_list(list);

  // A file whose name differs in case is found.
  put("mixed.cfg", "m \"1\"\n");
  list = nullptr;
  EXPECT_EQ(load_var_file(&list, "MIXED.CFG"), 0);
  EXPECT_EQ(vars(list), "m=1");
  EXPECT_EQ(exists("MIXED.CFG"), 1);
  EXPECT_EQ(exists("OTHER.CFG"), 0);
  unload_var_list(list);
}

TEST(VariableFile, UpdateReusesTheBufferUpToEightMore) {
  VAR_REC* list = nullptr;
  ASSERT_EQ(store_var_list(&list, "key", "abc", 3, 3), 0);
  ASSERT_EQ(store_var_list(&list, "other", "x", 5, 1), 0);
  ASSERT_EQ(list->value_cap, 11);
  char* first = list->value;
  EXPECT_EQ(set_var_value(list, "key", "abcdefghijk"), 0);  // 11 characters
  EXPECT_EQ(list->value, first);
  EXPECT_EQ(list->value_len, 11);
  EXPECT_EQ(set_var_value(list, "key", "abcdefghijkl"), 0);  // 12: a new buffer
  EXPECT_EQ(list->value_cap, 20);
  EXPECT_EQ(value_of(list, "key"), "abcdefghijkl");
  EXPECT_EQ(set_var_value(list, "key", "z"), 0);
  EXPECT_EQ(value_of(list, "key"), "z");
  EXPECT_EQ(list->value_cap, 20);
  // Not there: appended; names compare case-sensitively and whole.
  EXPECT_EQ(set_var_value(list, "Key", "new"), 0);
  EXPECT_EQ(vars(list), "key=z|other=x|Key=new");
  EXPECT_EQ(get_var_value(list, "ke"), nullptr);
  EXPECT_EQ(get_var_value(nullptr, "key"), nullptr);
  // An empty list cannot take a new variable through set_var_value.
  EXPECT_EQ(set_var_value(nullptr, "key", "v"), INST_RC_VAR_MEMORY);
  unload_var_list(list);
}

TEST(VariableFile, WritesTheValueFromColumnEighteen) {
  VAR_REC* list = nullptr;
  ASSERT_EQ(store_var_list(&list, "abcdefghijklmnop", "16", 16, 2), 0);
  ASSERT_EQ(store_var_list(&list, "a", "x y", 1, 3), 0);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  write_variable(list, "abcdefghijklmnop", nullptr, f);
  write_variable(list, "a", "ignored", f);
  write_variable(list, "absent", "ignored", f);
  write_variable(nullptr, "given", "value", f);
  std::rewind(f);
  char buf[512] = "";
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n),
            "abcdefghijklmnop \"16\"\n"
            "a                \"x y\"\n"
            "given            \"value\"\n");
  unload_var_list(list);
}

// ---- lists ----

struct Elem {
  DBL_ITEM link;
  int id;
};

Elem* make(int id) {
  Elem* e = static_cast<Elem*>(std::calloc(1, sizeof(Elem)));
  e->id = id;
  return e;
}

// The list agrees with the model both ways and through every query.
void check(DBL_ITEM* head, const std::list<int>& model) {
  ASSERT_EQ(s_sizeof_dbl_list(head), static_cast<int32_t>(model.size()));
  if (head != nullptr) {
    ASSERT_EQ(head->prev, nullptr);
  }
  DBL_ITEM* tail = nullptr;
  int i = 0;
  auto it = model.begin();
  for (DBL_ITEM* p = head; p != nullptr; p = p->next, ++it, ++i) {
    ASSERT_EQ(reinterpret_cast<Elem*>(p)->id, *it);
    ASSERT_EQ(s_find_dbl_item(head, i), p);
    tail = p;
  }
  ASSERT_EQ(s_find_dbl_item(head, i), nullptr);
  auto rit = model.rbegin();
  for (DBL_ITEM* p = tail; p != nullptr; p = p->prev, ++rit)
    ASSERT_EQ(reinterpret_cast<Elem*>(p)->id, *rit);
}

TEST(Lists, AgreeWithAModelUnderRandomChanges) {
  std::mt19937 rng(64);
  DBL_ITEM* head = nullptr;
  std::list<int> model;
  int next_id = 0;
  for (int step = 0; step < 3000; ++step) {
    const int size = static_cast<int>(model.size());
    const int op = static_cast<int>(rng() % 4);
    const int at = size > 0 ? static_cast<int>(rng() % static_cast<unsigned>(size)) : 0;
    DBL_ITEM* target = s_find_dbl_item(head, at);
    auto mit = std::next(model.begin(), size > 0 ? at : 0);
    if (op == 0 || size == 0) {
      head = s_add_dbl_item(head, &make(next_id)->link);
      model.push_back(next_id++);
    } else if (op == 1) {
      head = insert_dbl_item(head, target, &make(next_id)->link);
      model.insert(mit, next_id++);
    } else if (op == 2) {
      head = s_extract_dbl_item(head, target);
      std::free(target);
      model.erase(mit);
    } else {
      head = s_remove_dbl_item(head, target);
      model.erase(mit);
    }
    check(head, model);
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(s_unload_dbl_list(head), nullptr);
}

TEST(Lists, EdgesOfTheHeadRules) {
  DBL_ITEM* head = nullptr;
  EXPECT_EQ(s_sizeof_dbl_list(nullptr), 0);
  EXPECT_EQ(s_find_dbl_item(nullptr, 0), nullptr);
  EXPECT_EQ(s_add_dbl_item(nullptr, nullptr), nullptr);
  Elem* a = make(1);
  head = s_add_dbl_item(head, &a->link);
  EXPECT_EQ(head, &a->link);
  // Null elements leave the list as it is.
  EXPECT_EQ(insert_dbl_item(head, nullptr, &a->link), head);
  EXPECT_EQ(insert_dbl_item(head, head, nullptr), head);
  EXPECT_EQ(s_remove_dbl_item(head, nullptr), head);
  EXPECT_EQ(s_find_dbl_item(head, -1), nullptr);
  // Extracting the only element empties the list.
  EXPECT_EQ(s_extract_dbl_item(head, &a->link), nullptr);
  head = s_add_dbl_item(nullptr, &a->link);
  Elem* b = make(2);
  head = s_add_dbl_item(head, &b->link);
  // Extracting the head makes the second element the head.
  head = s_extract_dbl_item(head, &a->link);
  EXPECT_EQ(head, &b->link);
  EXPECT_EQ(head->prev, nullptr);
  std::free(a);
  // Inserting before the head makes a new head.
  Elem* c = make(3);
  head = insert_dbl_item(head, head, &c->link);
  EXPECT_EQ(head, &c->link);
  check(head, {3, 2});
  s_unload_dbl_list(head);
}

}  // namespace
