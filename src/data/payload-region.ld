/* Windows stubs: the payload region's section goes last before the resources, so the packer can
   grow it to hold a block while every section before it keeps its address; only the region, the
   resources and the base relocations come after it. KEEP, because no code refers to the section:
   the launcher finds it through its headers. */
SECTIONS
{
  .zqvpay BLOCK(__section_alignment__) : { KEEP (*(.zqvpay)) }
}
INSERT BEFORE .rsrc;
