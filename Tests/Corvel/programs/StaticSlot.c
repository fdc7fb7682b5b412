/* A library with one word of static data, in which a test leaves the only
   reference to a Scheme object: built once linked at start and once loaded later. */
static void* pn_static_slot = 0;

void** PN_SLOT_ACCESSOR(void)
{
    return &pn_static_slot;
}
