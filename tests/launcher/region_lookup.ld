/* A decoy section whose name begins with the region section's, placed right before it. */
SECTIONS
{
  .zqvpayX BLOCK(__section_alignment__) : { KEEP (*(.zqvpayX)) }
  .zqvpay BLOCK(__section_alignment__) : { KEEP (*(.zqvpay)) }
}
INSERT AFTER .data;
