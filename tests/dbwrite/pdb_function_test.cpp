// Making a PDB procedure's function: what cannot be made is counted by why, each start once,
// and said in one text.
#include "dbwrite/pdb_function.h"

#include <gtest/gtest.h>

#include "fixture_db.h"
#include "zelk/host_bytes.h"
#include "zelk/host_code.h"
#include "zelk/host_functions.h"
#include "zelk/host_segments.h"

namespace {

using dbwrite_test::DbwriteTest;

// The first instruction of the function at start that is longer than one byte; NO_ADDRESS when none.
address_t long_instruction(const host_function_record_t& function) {
  for (address_t ea = function.start; ea < function.end; ea = host_item_end(ea))
    if (host_item_end(ea) > ea + 1 && (host_get_flags(ea) & HOST_FF_CLASS_MASK) == HOST_FF_CODE) return ea;
  return NO_ADDRESS;
}

TEST_F(DbwriteTest, WhatCannotBeMadeIsCountedByWhyAndSaid) {
  ASSERT_TRUE(dbwrite_test::load_fixture("sample"));
  clear_unmade_functions();
  EXPECT_EQ(functions_without_code_text(), "");

  const host_segment_record_t* text = dbwrite_test::segment_named(".text");
  ASSERT_NE(text, nullptr);
  const host_function_record_t* function = host_function_at(text->start);
  ASSERT_NE(function, nullptr);
  const address_t start = function->start;
  const address_t instruction = long_instruction(*function);
  ASSERT_NE(instruction, NO_ADDRESS);

  // a function already there is no loss
  make_pdb_function(start, 0);
  EXPECT_EQ(functions_without_code_text(), "");
  // inside an instruction the host decoded: no instruction can be made there; the function it
  // cut is made again
  make_pdb_function(instruction + 1, 0);
  make_pdb_function(instruction + 1, 0);
  EXPECT_EQ(functions_without_instruction.size(), 1u);
  ASSERT_NE(host_function_at(start), nullptr);
  EXPECT_EQ(host_function_at(start)->start, start);
  EXPECT_EQ(functions_without_code_text(), "1 function of the PDB could not be made: no instruction can be made of the "
                                           "executable's bytes at its address");

  // no byte of the file: the imports' segment holds none
  const host_segment_record_t* imports = dbwrite_test::segment_named("extern");
  ASSERT_NE(imports, nullptr);
  make_pdb_function(imports->start, 0);
  make_pdb_function(imports->start + 4, 0);
  EXPECT_EQ(functions_without_code_text(),
            "2 functions of the PDB could not be made: the executable's file holds no code at their addresses; "
            "1 function of the PDB could not be made: no instruction can be made of the executable's bytes at its "
            "address");

  clear_unmade_functions();
  EXPECT_EQ(functions_without_code_text(), "");
}

}  // namespace
