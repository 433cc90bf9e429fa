/* Places the launcher's region section right before the resources: the sections before it keep
   their addresses when the packer writes the region, so code that refers to it by symbol stays
   right, and only the region, the resources and the base relocations follow it. */
SECTIONS
{
  .zqvpay BLOCK(__section_alignment__) : { KEEP (*(.zqvpay)) }
}
INSERT BEFORE .rsrc;
