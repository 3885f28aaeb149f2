"""The library's commands as Reader methods, one mixin per section of
corvex.h. Each method is the C function of the same name in snake case
without the `rf` prefix (rfM1read: m1_read, ISO15693Read: iso15693_read),
takes the C arguments after icdev as ints and bytes, returns what the
function copies out, and names the C function in its docstring. Arguments
are checked before anything is sent."""
